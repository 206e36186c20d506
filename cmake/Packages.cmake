# What bitdemo installs, and the layouts of the packages the release makes,
# as install components.  A plain cmake --install installs the program, its
# manual, README and license (side by side on Windows; elsewhere where the
# system keeps programs, manuals and documentation).  A released program's
# tree has one component more a kind of package it is packed in, installed
# by the release alone (EXCLUDE_FROM_ALL):
#   cmake --install BUILD --component tarball|deb|zip --prefix STAGE
# stages that package's files as the package lays them out; the release
# adds what it makes itself (the notices, the .deb's changelog and control
# files, the zip's manual as plain text) and packs the stage.
#
# Each package's README comes from one template and the text of its kind
# (doc/package/KIND.md): how to run the program, read its manual, tell its
# version and remove it, and the license and notices as that package names
# them.  On Windows the text files have Windows's line ends, so that every
# editor there shows them as written.

function(bitdemo_package_readme kind license notices line_end)
  set(BITDEMO_LICENSE_FILE ${license})
  set(BITDEMO_NOTICES "")
  if(notices)
    set(BITDEMO_NOTICES "\nThe notices of the C library linked into the program are in\n[${notices}](${notices}).")
  endif()
  set(BITDEMO_LINE_END "a line feed")
  if(line_end STREQUAL "CRLF")
    set(BITDEMO_LINE_END "a carriage return and a line feed")
  endif()
  set(template ${PROJECT_SOURCE_DIR}/doc/package/README.md.in)
  set(guide ${PROJECT_SOURCE_DIR}/doc/package/${kind}.md)
  file(READ ${guide} BITDEMO_PACKAGE_GUIDE)
  string(CONFIGURE "${BITDEMO_PACKAGE_GUIDE}" BITDEMO_PACKAGE_GUIDE @ONLY)
  file(READ ${template} text)
  string(CONFIGURE "${text}" text @ONLY)
  # Unlike configure_file, this gives every line the line end, the
  # guide's and the notices' too.
  file(CONFIGURE OUTPUT package/${kind}/README.md CONTENT "${text}" NEWLINE_STYLE ${line_end})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template} ${guide})
endfunction()

# bitdemo_install_program(DESTINATION [COMPONENT]): the program into
# DESTINATION; a released program, stripped, loses the compilers' and the
# linker's version strings too, which are of no use in it.
function(bitdemo_install_program destination)
  set(component "")
  set(component_code "")
  if(ARGC GREATER 1)
    set(component COMPONENT ${ARGV1} EXCLUDE_FROM_ALL)
    set(component_code COMPONENT ${ARGV1} EXCLUDE_FROM_ALL)
  endif()
  install(TARGETS bitdemo RUNTIME DESTINATION ${destination} ${component})
  if(BITDEMO_C_LIBRARY_PACKAGE AND CMAKE_OBJCOPY AND NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:bitdemo>\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()" ${component_code})
  endif()
endfunction()

set(bitdemo_package ${CMAKE_CURRENT_BINARY_DIR}/package)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  bitdemo_package_readme(zip LICENSE.txt THIRD-PARTY-NOTICES.txt CRLF)
  configure_file(LICENSE package/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  set(bitdemo_docs ${bitdemo_package}/zip/README.md ${bitdemo_package}/LICENSE.txt)
else()
  bitdemo_package_readme(install LICENSE "" UNIX)
  configure_file(LICENSE package/LICENSE @ONLY NEWLINE_STYLE UNIX)
  set(bitdemo_docs ${bitdemo_package}/install/README.md ${bitdemo_package}/LICENSE)
endif()

if(NOT BITDEMO_INSTALL)
  return()
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  bitdemo_install_program(.)
  install(FILES ${bitdemo_docs} DESTINATION .)
  if(BITDEMO_C_LIBRARY_PACKAGE)
    # The zip: the program, its README and license, side by side.
    bitdemo_install_program(. zip)
    install(FILES ${bitdemo_docs} DESTINATION . COMPONENT zip EXCLUDE_FROM_ALL)
  endif()
  return()
endif()

# GNUInstallDirs caches DOCDIR under the name of the first project that
# asks; a parent's would take bitdemo's files.
if(bitdemo_is_top_level)
  set(bitdemo_docdir ${CMAKE_INSTALL_DOCDIR})
else()
  set(bitdemo_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/bitdemo)
endif()
bitdemo_install_program(${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/bitdemo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${bitdemo_docs} DESTINATION ${bitdemo_docdir})

if(NOT BITDEMO_DEBIAN_ARCH)
  return()
endif()
# Set by the musl toolchain, whose programs the release packs.
#
# The tarball: bitdemo-VERSION-ARCH-linux/, a prefix of its own.
bitdemo_package_readme(tarball LICENSE THIRD-PARTY-NOTICES UNIX)
bitdemo_install_program(bin tarball)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/bitdemo.1 DESTINATION share/man/man1 COMPONENT tarball EXCLUDE_FROM_ALL)
install(FILES ${bitdemo_package}/tarball/README.md ${bitdemo_package}/LICENSE
  DESTINATION share/doc/bitdemo COMPONENT tarball EXCLUDE_FROM_ALL)

# The .deb, as Debian's policy lays it out, its root the prefix.  Debian's
# copyright file takes the license's place, in its machine-readable form:
# the holder and the terms from LICENSE, the terms as a field's lines,
# each indented and each blank one a ".".  The release gzips the manual.
bitdemo_package_readme(deb copyright THIRD-PARTY-NOTICES UNIX)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE bitdemo_license)
if(NOT bitdemo_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n+(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE has no 'Copyright (c) ...' line with the terms below it")
endif()
set(BITDEMO_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n" "\n.\n" BITDEMO_LICENSE_TERMS " ${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " BITDEMO_LICENSE_TERMS "${BITDEMO_LICENSE_TERMS}")
configure_file(${PROJECT_SOURCE_DIR}/tools/debian/copyright.in package/deb/copyright @ONLY NEWLINE_STYLE UNIX)
bitdemo_install_program(usr/bin deb)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/bitdemo.1 DESTINATION usr/share/man/man1 COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${bitdemo_package}/deb/README.md ${bitdemo_package}/deb/copyright
  DESTINATION usr/share/doc/bitdemo COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/tools/debian/bitdemo.lintian-overrides DESTINATION usr/share/lintian/overrides
  RENAME bitdemo COMPONENT deb EXCLUDE_FROM_ALL)
