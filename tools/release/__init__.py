"""The release of bitdemo, as tools/release.py starts it.

  text       the maintainer's field, the Debian changelog, files' text
  table      cmake/targets.txt, the release's file names, Build-Depends
  licenses   Debian's copyright files, as SPDX and as notices
  archives   checksums, and the tarballs, zip and gzip the release packs
  bom        the CycloneDX bill of materials
  elf        the ELF headers the check reads
  safety     the environment, the folders and the git every command uses
  sandbox    the box that runs what a commit, a system or a release holds
  userns.py  the box's first step: a user namespace of no one's ids
  enter-box.sh  the build's box, from its first step inside
  build      what runs in the box: build, test, pack, record
  make       the release: export, box, sign, rename
  system     the clean Debian system the release builds in
  check      the check of a release, on a private copy of it
  main       the command line
"""
