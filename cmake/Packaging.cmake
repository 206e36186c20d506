# The release packages, made by cpack in a Release build tree, each under
# packages/ with a .sha256 beside it: on Linux a tarball and a .deb of the
# static program, on Windows a zip; and, with CPackSourceConfig.cmake, the
# source as a tarball.  Every program in them is stripped, every package
# carries the license, and the modes are the same whatever the builder's
# umask.  With SOURCE_DATE_EPOCH set, the same commit gives the same
# packages byte for byte.
#
# This file has three lives.  Included by CMakeLists.txt, it sets CPack up.
# Run by cpack as its pre-build script, once the files of a package have
# been staged and before the package is made, it finishes the staging tree;
# run as its post-build script, it finishes a .deb.  Those parts follow the
# first.
if(NOT DEFINED CPACK_TEMPORARY_INSTALL_DIRECTORY)
  include_guard(GLOBAL)

  set(BITDEMO_PACKAGE_MAINTAINER "The bitdemo project" CACHE STRING
    "The .deb's Maintainer field: a packager sets it to a name and an address")

  set(CPACK_PACKAGE_NAME bitdemo)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "The bitdemo project")
  set(CPACK_PACKAGE_CONTACT "${BITDEMO_PACKAGE_MAINTAINER}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "bitwise AND, OR, XOR and complement of two 16-bit integers")
  set(CPACK_PACKAGE_DESCRIPTION [[
bitdemo prints four lines that show what the bitwise operators of C and
C++ give for two fixed 16-bit integers, 0x1F05 and 0x31A1: their AND,
inclusive OR and exclusive OR, and the complement of the first, each
operand widened to a 32-bit int. It reads no input, and it reports a
failed write with a message and a non-zero exit status.]])
  set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

  # cpack works in the build tree and leaves the packages in packages/
  # there, wherever it is run from.
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
  set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
  set(CPACK_PACKAGE_CHECKSUM SHA256)
  set(CPACK_STRIP_FILES ON)
  # The archives unpack into whatever folder the user names.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_FILE})
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_FILE})

  # The source tarball unpacks into bitdemo-VERSION/ and holds the files
  # the commit tracks; the staging step takes them from git where it can.
  # Build trees are never copied in the first place.
  set(CPACK_SOURCE_GENERATOR TGZ)
  set(CPACK_SOURCE_PACKAGE_FILE_NAME bitdemo-${PROJECT_VERSION})
  # (Regular expressions without a backslash, which CPack would need doubled.)
  set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/[.]git$" "/build/" "/build-[^/]*/")

  # What the staging step needs to know of this build.
  get_property(bitdemo_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(CPACK_BITDEMO_MULTI_CONFIG ${bitdemo_multi_config})
  set(CPACK_BITDEMO_BUILD_TYPE "${CMAKE_BUILD_TYPE}")
  set(CPACK_BITDEMO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  set(CPACK_BITDEMO_VERSION ${PROJECT_VERSION})
  set(CPACK_BITDEMO_STRIP "${CMAKE_STRIP}")
  set(CPACK_BITDEMO_READELF "${CMAKE_READELF}")
  find_program(BITDEMO_GZIP gzip)
  find_program(BITDEMO_GIT git)
  find_program(BITDEMO_DD dd)
  set(CPACK_BITDEMO_DD "${BITDEMO_DD}")
  set(CPACK_BITDEMO_GZIP "${BITDEMO_GZIP}")
  set(CPACK_BITDEMO_GIT "${BITDEMO_GIT}")

  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(CPACK_GENERATOR ZIP)
  else()
    set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
    set(CPACK_GENERATOR TGZ)
    # A .deb for each target whose Debian architecture is known.
    set(deb_architectures x86_64=amd64 AMD64=amd64 aarch64=arm64 i686=i386 s390x=s390x)
    foreach(pair IN LISTS deb_architectures)
      if(pair MATCHES "^${CMAKE_SYSTEM_PROCESSOR}=(.*)$")
        list(APPEND CPACK_GENERATOR DEB)
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CMAKE_MATCH_1})
        break()
      endif()
    endforeach()
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BITDEMO_PACKAGE_MAINTAINER}")
    # dpkg-shlibdeps reads this machine's libraries, which are a cross
    # build's only by chance.  A static program needs none; the staging
    # step stops a .deb of a dynamic program that it cannot give a Depends.
    find_program(BITDEMO_DPKG_SHLIBDEPS dpkg-shlibdeps)
    if(BITDEMO_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
      set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    endif()
    set(CPACK_BITDEMO_MAINTAINER "${BITDEMO_PACKAGE_MAINTAINER}")
  endif()

  include(CPack)
  return()
endif()

cmake_policy(VERSION 3.20...3.25)
function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "bitdemo: ${text}")
endfunction()

# --- Run by cpack: finish a .deb ---------------------------------------------
if(DEFINED CPACK_PACKAGE_FILES)
  # cpack writes the .deb's three members with the builder's umask, and the
  # ar archive keeps their modes: they are set to 0644 here, in the member
  # headers, so that the .deb is the same whoever made it.
  if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
  endif()
  foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    file(SIZE "${deb}" size)
    file(WRITE "${deb}.mode" "100644  ")
    # Past "!<arch>\n", each member is a 60-byte header (its mode at 40,
    # its size at 48) and its data, padded to an even length.
    set(offset 8)
    while(offset LESS size)
      file(READ "${deb}" header OFFSET ${offset} LIMIT 60)
      string(SUBSTRING "${header}" 48 10 member_size)
      string(STRIP "${member_size}" member_size)
      if(NOT member_size MATCHES "^[0-9]+$")
        fail("${deb} is not an ar archive as expected")
      endif()
      math(EXPR mode_offset "${offset} + 40")
      execute_process(COMMAND ${CPACK_BITDEMO_DD} of=${deb} bs=1 seek=${mode_offset} conv=notrunc
        INPUT_FILE "${deb}.mode" RESULT_VARIABLE status ERROR_QUIET)
      if(NOT status EQUAL 0)
        fail("dd cannot set the modes in ${deb}")
      endif()
      math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
    endwhile()
    file(REMOVE "${deb}.mode")
  endforeach()
  return()
endif()

# --- Run by cpack: finish the staging tree of one package -------------------

set(stage ${CPACK_TEMPORARY_INSTALL_DIRECTORY})

# set_modes(DIR EXECUTABLE...): folders 0755, the named files 0755 and every
# other file 0644, so that no package depends on the builder's umask.
function(set_modes dir)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${dir}/*")
  foreach(entry IN LISTS entries)
    file(RELATIVE_PATH relative "${dir}" "${entry}")
    if(IS_DIRECTORY "${entry}")
      set(mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
    elseif(relative IN_LIST ARGN)
      set(mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
    else()
      set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
    file(CHMOD "${entry}" PERMISSIONS ${mode})
  endforeach()
endfunction()

if(CPACK_SOURCE_INSTALLED_DIRECTORIES)
  # The source tarball: exactly the files of the commit, from git where the
  # source is a git work tree of its own, else (an unpacked source tarball)
  # the files as they are; all in one folder named after the tarball.
  set(top "${stage}/${CPACK_PACKAGE_FILE_NAME}")
  set(executables "")
  if(CPACK_BITDEMO_GIT)
    execute_process(COMMAND ${CPACK_BITDEMO_GIT} -C ${CPACK_BITDEMO_SOURCE_DIR}
        rev-parse --show-toplevel
      OUTPUT_VARIABLE work_tree OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status
      ERROR_QUIET)
  endif()
  if(CPACK_BITDEMO_GIT AND status EQUAL 0 AND work_tree STREQUAL CPACK_BITDEMO_SOURCE_DIR)
    file(REMOVE_RECURSE "${stage}")
    file(MAKE_DIRECTORY "${top}")
    execute_process(COMMAND ${CPACK_BITDEMO_GIT} -C ${CPACK_BITDEMO_SOURCE_DIR}
        archive --format=tar --output=${stage}.tar HEAD
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      fail("git archive failed in ${CPACK_BITDEMO_SOURCE_DIR}")
    endif()
    file(ARCHIVE_EXTRACT INPUT "${stage}.tar" DESTINATION "${top}")
    file(REMOVE "${stage}.tar")
    execute_process(COMMAND ${CPACK_BITDEMO_GIT} -C ${CPACK_BITDEMO_SOURCE_DIR}
        ls-tree -r --full-tree HEAD
      OUTPUT_VARIABLE tree RESULT_VARIABLE status)
    string(REGEX MATCHALL "100755 blob [0-9a-f]+\t[^\n]+" executable_entries "${tree}")
    foreach(entry IN LISTS executable_entries)
      string(REGEX REPLACE "^[^\t]*\t" "" path "${entry}")
      list(APPEND executables "${CPACK_PACKAGE_FILE_NAME}/${path}")
    endforeach()
  else()
    file(GLOB entries LIST_DIRECTORIES true RELATIVE "${stage}" "${stage}/*" "${stage}/.*")
    file(MAKE_DIRECTORY "${top}")
    foreach(entry IN LISTS entries)
      file(RENAME "${stage}/${entry}" "${top}/${entry}")
    endforeach()
    # No git to ask: the scripts are the executable files.
    file(GLOB_RECURSE scripts RELATIVE "${stage}" "${top}/*.sh")
    set(executables ${scripts} "${CPACK_PACKAGE_FILE_NAME}/.ci/run")
  endif()
  set_modes("${stage}" ${executables})
  return()
endif()

# Binary packages come from optimised, undebugged programs.
if(CPACK_BITDEMO_MULTI_CONFIG)
  if(NOT CPACK_BUILD_CONFIG STREQUAL "Release")
    fail("packages are made from Release builds: run cpack -C Release "
      "(after cmake --build <build> --config Release)")
  endif()
elseif(NOT CPACK_BITDEMO_BUILD_TYPE STREQUAL "Release")
  fail("packages are made from Release builds, and this tree's build type is "
    "'${CPACK_BITDEMO_BUILD_TYPE}': configure a tree of its own for them, "
    "cmake -S <source> -B <build> -DCMAKE_BUILD_TYPE=Release")
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  set(prefix "${stage}/usr")
else()
  set(prefix "${stage}")
endif()
if(EXISTS "${prefix}/bitdemo.exe")
  set(program bitdemo.exe)
else()
  set(program bin/bitdemo)
  # GCC's version string is of no use in a release program.
  execute_process(COMMAND ${CPACK_BITDEMO_STRIP} --remove-section=.comment "${prefix}/${program}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("${CPACK_BITDEMO_STRIP} cannot remove .comment from ${program}")
  endif()
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  # Debian's layout: the license as a machine-readable copyright file, the
  # changelog and the man page compressed with gzip -9n (no name, no time).
  set(doc "${prefix}/share/doc/bitdemo")
  file(READ "${CPACK_BITDEMO_SOURCE_DIR}/LICENSE" license)
  string(REGEX REPLACE "^MIT License\n\nCopyright \\(c\\) ([^\n]*)\n\n" "" license_text "${license}")
  set(copyright_holder "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
  string(REGEX REPLACE "\n$" "" license_text "${license_text}")
  string(REPLACE "\n" "\n " license_text " ${license_text}")
  file(WRITE "${doc}/copyright"
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: bitdemo\n\n"
    "Files: *\n"
    "Copyright: ${copyright_holder}\n"
    "License: MIT\n${license_text}\n")
  file(REMOVE "${doc}/LICENSE")

  # CHANGELOG.md's "## VERSION" headings and "- " items, as Debian's
  # changelog entries; every entry is dated by SOURCE_DATE_EPOCH, where set.
  file(STRINGS "${CPACK_BITDEMO_SOURCE_DIR}/CHANGELOG.md" lines)
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(trailer "\n -- ${CPACK_BITDEMO_MAINTAINER}  ${date}\n")
  set(changelog "")
  set(version "")
  set(newest "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([^ ]+)")
      if(version)
        string(APPEND changelog "${trailer}\n")
      else()
        set(newest ${CMAKE_MATCH_1})
      endif()
      set(version ${CMAKE_MATCH_1})
      string(APPEND changelog "bitdemo (${version}) unstable; urgency=medium\n\n")
    elseif(version AND line MATCHES "^- (.*)")
      string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
    elseif(version AND line MATCHES "^  +(.*)")
      string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  if(NOT newest STREQUAL CPACK_BITDEMO_VERSION)
    fail("CHANGELOG.md's newest entry is '${newest}', not this version, ${CPACK_BITDEMO_VERSION}")
  endif()
  string(APPEND changelog "${trailer}")
  file(WRITE "${doc}/changelog" "${changelog}")

  if(NOT CPACK_BITDEMO_GZIP)
    fail("gzip is needed for the .deb's changelog and man page")
  endif()
  foreach(file IN ITEMS "${doc}/changelog" "${prefix}/share/man/man1/bitdemo.1")
    execute_process(COMMAND ${CPACK_BITDEMO_GZIP} -9nf "${file}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      fail("gzip cannot compress ${file}")
    endif()
  endforeach()

  execute_process(COMMAND ${CPACK_BITDEMO_READELF} -l "${prefix}/${program}"
    OUTPUT_VARIABLE headers RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    fail("${CPACK_BITDEMO_READELF} cannot read ${program}")
  endif()
  if(headers MATCHES "program interpreter")
    if(NOT CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
      fail("${program} is linked dynamically, and without dpkg-shlibdeps (from dpkg-dev, "
        "and for this machine's architecture only) its .deb would depend on nothing: "
        "install dpkg-dev, or link statically (BITDEMO_STATIC=ON)")
    endif()
  else()
    # lintian takes a static-pie, which has no loader and needs no library,
    # for a shared library that lacks its prerequisites.
    if(headers MATCHES "Elf file type is DYN")
      set(tag shared-library-lacks-prerequisites)
    else()
      set(tag statically-linked-binary)
    endif()
    file(WRITE "${stage}/usr/share/lintian/overrides/bitdemo"
      "# Static on purpose: it starts faster and runs on any Linux.\n"
      "bitdemo: ${tag} [usr/${program}]\n")
  endif()
endif()

set_modes("${stage}" "${program}" "usr/${program}")
