# The release packages, made by cpack in a Release build tree: on Linux a
# tarball and a .deb of the static program, on Windows a zip, each under
# packages/ with a .sha256 beside it.  Every program in them is stripped.
# With SOURCE_DATE_EPOCH set, the same commit gives the same packages byte
# for byte.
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

# cpack works in the build tree and leaves the packages in packages/ there,
# wherever it is run from.
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
# The archives unpack into whatever folder the user names.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR TGZ)
  # A .deb takes the build machine's Debian architecture.
  if(NOT CMAKE_CROSSCOMPILING)
    list(APPEND CPACK_GENERATOR DEB)
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BITDEMO_PACKAGE_MAINTAINER}")
  find_program(BITDEMO_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(BITDEMO_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()

include(CPack)
