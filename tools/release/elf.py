"""The ELF headers that the check of a release reads, by their own class
and byte order, with no tool's help."""

import struct

# The ELF header's fields and the program headers' types and flags this
# check reads.
PT_LOAD, PT_DYNAMIC, PT_INTERP = 1, 2, 3
PT_GNU_STACK, PT_GNU_RELRO = 0x6474E551, 0x6474E552
PF_X = 1
DT_FLAGS, DT_FLAGS_1, DF_BIND_NOW, DF_1_NOW = 30, 0x6FFFFFFB, 0x8, 0x1


def read_elf(data):
    """An ELF file's type, machine, program headers (type, flags, offset,
    address, memory size, alignment), section names and dynamic tags, read
    by its own class and byte order."""
    if data[:4] != b"\x7fELF" or data[4] not in (1, 2) or data[5] not in (1, 2):
        raise ValueError("not an ELF file")
    wide, order = data[4] == 2, "<" if data[5] == 1 else ">"
    header = struct.unpack_from(order + ("HHIQQQIHHHHHH" if wide else "HHIIIIIHHHHHH"), data, 16)
    kind, machine, _, _, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum, shstrndx = header
    segments = []
    for index in range(phnum):
        at = phoff + index * phentsize
        if wide:
            p_type, flags, offset, vaddr, _, _, memsz, align = struct.unpack_from(order + "IIQQQQQQ", data, at)
        else:
            p_type, offset, vaddr, _, _, memsz, flags, align = struct.unpack_from(order + "IIIIIIII", data, at)
        segments.append((p_type, flags, offset, vaddr, memsz, align))
    sections = []
    shape = order + ("IIQQQQIIQQ" if wide else "IIIIIIIIII")
    if shnum:
        names_at, names_size = struct.unpack_from(shape, data, shoff + shstrndx * shentsize)[4:6]
        table = data[names_at:names_at + names_size]
        for index in range(shnum):
            name = struct.unpack_from(shape, data, shoff + index * shentsize)[0]
            sections.append(table[name:table.index(b"\0", name)].decode("ascii", "replace"))
    tags = {}
    for p_type, _, offset, _, _, _ in segments:
        if p_type == PT_DYNAMIC:
            entry = order + ("qQ" if wide else "iI")
            size = struct.calcsize(entry)
            while offset + size <= len(data):
                tag, value = struct.unpack_from(entry, data, offset)
                if tag == 0:
                    break
                tags[tag] = value
                offset += size
    return kind, machine, segments, sections, tags
