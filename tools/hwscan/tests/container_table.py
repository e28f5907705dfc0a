#!/usr/bin/python3
"""Containers made by the standard tools, each holding the standard test file, and damaged
copies of them: every row states what hwscan must answer. An object is found, clean after it
was read, or could not be scanned with a reason; never clean for bytes the scan did not read.

Usage: container_table.py HWSCAN            checks every row
       container_table.py HWSCAN --record   prints what each row gets, without checking
"""
import concurrent.futures
import email.message
import gzip
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

# The standard anti-malware test file, joined here so no file of the tree holds it whole.
TEST_FILE = ("X5O!P%@AP[4\\PZX54(P^)7CC)7}$" + "EICAR-STANDARD-" + "ANTIVIRUS-TEST-FILE!$" + "H+H*").encode()
HERE = os.path.dirname(os.path.abspath(__file__))
GSF_WRITER = os.path.join(HERE, "..", "..", "..", "outside", "lurca", "tests", "samples", "compound_writer.py")
# Follows the test file in every container, so that damage after it lies in a member of its own.
FILLER = random.Random(84).randbytes(24 * 1024)


def run(command, cwd):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# Set while a container past the size the engine reads in memory (6 MiB) is made: its
# members then end with bytes that do not compress, and the file is read by path.
LARGE = False
LARGE_BYTES = random.Random(97).randbytes(6 * 1024 * 1024 + 512 * 1024)


def members(work):
    with open(os.path.join(work, "eicar.com"), "wb") as f:
        f.write(TEST_FILE)
    with open(os.path.join(work, "filler.bin"), "wb") as f:
        f.write(FILLER)
    names = ["eicar.com", "filler.bin"]
    if LARGE:
        with open(os.path.join(work, "large.bin"), "wb") as f:
            f.write(LARGE_BYTES)
        names.append("large.bin")
    # Fixed times, so that every run makes the same bytes and its damage lands where it did.
    for name in names:
        os.utime(os.path.join(work, name), (1704067200, 1704067200))
    return names


def large(maker):
    """The container past 6 MiB: the same members and one of incompressible bytes after them."""
    def make(work, out):
        global LARGE
        LARGE = True
        try:
            maker(work, out)
        finally:
            LARGE = False
    return make


# A program that a self-extractor's archive is appended to: the 7z console module, an ELF
# program of 487 KiB, past where libarchive's own readers look for an archive behind a stub.
SFX_MODULE = "/usr/lib/p7zip/7zCon.sfx"


def sevenzip_sfx(work, out):
    run(["7z", "a", "-bd", "-y", "-sfx" + SFX_MODULE, out, *members(work)], work)


def zip_behind(stub):
    """A zip appended to a stub: "program" the 7z console module with the offsets set for it
    (zip -A), else junk with the offsets left as they were."""
    def make(work, out):
        zipped = os.path.join(work, "plain.zip")
        run(["zip", "-q", "-X", zipped, *members(work)], work)
        with open(out, "wb") as f:
            if stub == "program":
                with open(SFX_MODULE, "rb") as module:
                    f.write(module.read())
            else:
                f.write(random.Random(4).randbytes(200 * 1024))
            with open(zipped, "rb") as z:
                f.write(z.read())
        if stub == "program":
            run(["zip", "-q", "-A", out], work)
    return make


def sevenzip_member_past_64mib(nested):
    """A stored 7z whose member of 66 MiB comes before the test file; nested: that 7z stored
    in a zip, so that the 7z is itself a member past 64 MiB, read through a temporary file."""
    def make(work, out):
        names = members(work)
        with open(os.path.join(work, "big.bin"), "wb") as f:
            f.truncate(66 << 20)
        os.utime(os.path.join(work, "big.bin"), (1704067200, 1704067200))
        inner = os.path.join(work, "inner.7z") if nested else out
        run(["7z", "a", "-bd", "-y", "-mx=0", inner, "big.bin", *names], work)
        if nested:
            run(["zip", "-q", "-X", "-0", out, "inner.7z"], work)
    return make


def msi_cabinet(work, out):
    """An installer package made by wixl: its files in a cabinet stream."""
    members(work)
    with open(os.path.join(work, "p.wxs"), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n'
                '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi"><Product Id="*" Name="Sample" '
                'Language="1033" Version="1.0.0" Manufacturer="Harrowind" '
                'UpgradeCode="00000000-0000-0000-0000-000000000097"><Package InstallerVersion="200" '
                'Compressed="yes"/><Media Id="1" Cabinet="files.cab" EmbedCab="yes"/>'
                '<Directory Id="TARGETDIR" Name="SourceDir"><Directory Id="ProgramFilesFolder">'
                '<Directory Id="INSTALLDIR" Name="Sample"><Component Id="Files" '
                'Guid="00000000-0000-0000-0000-000000000098"><File Id="eicar" Name="eicar.com" Source="eicar.com"/>'
                '<File Id="filler" Name="filler.bin" Source="filler.bin"/></Component></Directory></Directory>'
                '</Directory><Feature Id="Main" Level="1"><ComponentRef Id="Files"/></Feature></Product></Wix>\n')
    run(["wixl", "-o", out, "p.wxs"], work)


def empty_stream(program):
    """Nothing at all, compressed: an empty member, clean once read."""
    def make(work, out):
        with open(out, "wb") as f:
            f.write(subprocess.run([program, "-c"], input=b"", check=True, capture_output=True).stdout)
    return make


def empty_archive(work, out):
    """A zip with no member (its end record alone)."""
    with open(out, "wb") as f:
        f.write(b"PK\x05\x06" + bytes(18))


def zip_with(*options):
    def make(work, out):
        run(["zip", "-q", "-X", *options, out, *members(work)], work)
    return make


def sevenzip(*options, kind="7z"):
    def make(work, out):
        run(["7z", "a", "-bd", "-y", f"-t{kind}", *options, out, *members(work)], work)
    return make


def tar_with(option):
    def make(work, out):
        run(["tar", "--format=gnu", "--owner=0", "--group=0", "--numeric-owner", option, "-cf", out, *members(work)],
            work)
    return make


def nsis(work, out):
    members(work)
    with open(os.path.join(work, "setup.nsi"), "w") as f:
        f.write('SetCompressor zlib\nOutFile "setup.exe"\nRequestExecutionLevel user\nInstallDir "$TEMP\\t"\n'
                'Section\nSetOutPath "$INSTDIR"\nFile "eicar.com"\nFile "filler.bin"\nSectionEnd\n')
    run(["makensis", "-V1", "setup.nsi"], work)
    shutil.move(os.path.join(work, "setup.exe"), out)


def msi(work, out):
    members(work)
    run(["msibuild", out, "-s", "test package", "Harrowind", "{00000000-0000-0000-0000-000000000084}",
         "{00000000-0000-0000-0000-000000000085}"], work)
    run(["msibuild", out, "-a", "eicar", "eicar.com", "-a", "filler", "filler.bin"], work)


def ole10(work, out):
    label, path, temp = b"eicar.com", b"C:\\eicar.com", b"C:\\Temp\\eicar.com"
    body = (b"\x02\x00" + label + b"\x00" + path + b"\x00" + b"\x00\x00\x03\x00" + struct.pack("<I", len(temp) + 1) +
            temp + b"\x00" + struct.pack("<I", len(TEST_FILE)) + TEST_FILE + b"\x00\x00")
    spec = {"out": out, "items": [{"path": "ITEM000/\x01Ole10Native", "hex": (struct.pack("<I", len(body)) + body).hex()},
                                  {"path": "Filler", "hex": FILLER.hex()}]}
    subprocess.run(["/usr/bin/python3", GSF_WRITER], input=json.dumps(spec).encode(), check=True)


def with_zeros(maker, zeros_first=False):
    """The container with a member of zeros that expands past the core's compression ratio
    bound (250 times the container, once past 1 MiB), and past what it reads in memory
    (64 MiB), so that it goes through a temporary file."""
    def make(work, out):
        names = members(work)
        with open(os.path.join(work, "zeros.bin"), "wb") as f:
            f.truncate(80 << 20)
        os.utime(os.path.join(work, "zeros.bin"), (1704067200, 1704067200))
        maker(work, out, ["zeros.bin"] + names if zeros_first else names + ["zeros.bin"])
    return make


def zip_of(work, out, names):
    run(["zip", "-q", "-X", "-Z", "deflate", out, *names], work)


def tar_gz_of(work, out, names):
    run(["tar", "--format=gnu", "--owner=0", "--group=0", "--numeric-owner", "--gzip", "-cf", out, *names], work)


def gzip_of_text_and_zeros(work, out):
    with open(out, "wb") as f:
        f.write(gzip.compress(b"plain text\n" * 100 + bytes(80 << 20), mtime=0))


def message(number, attach):
    m = email.message.EmailMessage()
    m["From"] = "sender@example.invalid"
    m["To"] = "user@example.invalid"
    m["Subject"] = f"message {number}"
    m["Date"] = "Mon, 01 Jan 2024 00:00:00 +0000"
    m.set_content(f"Text of message {number}.\n")
    if attach:
        m.add_attachment(TEST_FILE, maintype="application", subtype="octet-stream", filename="eicar.com")
    m.add_attachment(FILLER[:2048], maintype="application", subtype="octet-stream", filename="filler.bin")
    return m.as_bytes()


def mail(work, out):
    with open(out, "wb") as f:
        f.write(message(1, True))


def mbox(work, out):
    # The test file rides in the third message only.
    with open(out, "wb") as f:
        for n in range(1, 4):
            f.write(b"From sender@example.invalid Mon Jan  1 00:00:00 2024\n" + message(n, n == 3) + b"\n")


def uuencoded_mail(work, out):
    members(work)
    encoded = subprocess.run(["uuencode", "eicar.com"], cwd=work, stdin=open(os.path.join(work, "eicar.com"), "rb"),
                             check=True, capture_output=True).stdout
    text = (b"From: sender@example.invalid\nTo: user@example.invalid\nSubject: uuencoded\n"
            b"Date: Mon, 01 Jan 2024 00:00:00 +0000\nMIME-Version: 1.0\n"
            b"Content-Type: multipart/mixed; boundary=\"b84\"\n\n--b84\nContent-Type: text/plain\n\nSee attached.\n"
            b"--b84\nContent-Type: application/octet-stream; name=\"eicar.com\"\n"
            b"Content-Transfer-Encoding: x-uuencode\n\n" + encoded + b"--b84--\n")
    with open(out, "wb") as f:
        f.write(text)


# Damage done to a copy: each takes the container's bytes and the offset of the filler's
# first bytes in them (the damage lies after the test file where the format allows).
def truncated(data, filler_at):
    cut = filler_at + len(FILLER) // 2 if filler_at >= 0 else len(data) * 2 // 3
    return data[:cut]


def flipped(offset):
    def damage(data, filler_at):
        b = bytearray(data)
        b[offset(data, filler_at)] ^= 0x5A
        return bytes(b)
    return damage


def second_zip_header(data, filler_at):
    return data.index(b"PK\x03\x04", 4)


def first_zip_method(data, filler_at):
    return 8


def zip_size(data, filler_at, which=0):
    """The test file's sizes grown in its local header: the reader runs into the next member."""
    b = bytearray(data)
    compressed, size = struct.unpack_from("<II", b, 18)
    struct.pack_into("<II", b, 18, compressed + 7, size + 7)
    return bytes(b)


def tar_size(data, filler_at):
    """The test file's size field made larger than what follows it."""
    b = bytearray(data)
    b[124:136] = b"%011o\x00" % (10 * 1024 * 1024)
    checksum = sum(b[:148]) + 8 * 32 + sum(b[156:512])
    b[148:156] = b"%06o\x00 " % checksum
    return bytes(b)


def recompressed(program):
    """The tar inside a compressed tar with the test file's size changed, compressed again."""
    def damage(data, filler_at):
        def through(options, data):
            return subprocess.run([program, *options, "-c"], input=data, check=True, capture_output=True).stdout
        return through([], tar_size(through(["-d"], data), -1))
    return damage


def sevenzip_sizes(data, filler_at):
    """The packed size in the end header grown past the file."""
    b = bytearray(data)
    struct.pack_into("<Q", b, 12, struct.unpack_from("<Q", b, 12)[0] + 4096)
    return bytes(b)


def central_directory_offset(change):
    """The central directory's offset in the end record moved by change bytes."""
    def damage(data, filler_at):
        b = bytearray(data)
        end = b.rindex(b"PK\x05\x06")
        struct.pack_into("<I", b, end + 16, struct.unpack_from("<I", b, end + 16)[0] + change)
        return bytes(b)
    return damage


def mid_byte(data, filler_at):
    return len(data) // 2


def byte_at(n):
    return lambda data, filler_at: n


def nsis_solid_lzma(work, out):
    members(work)
    with open(os.path.join(work, "setup.nsi"), "w") as f:
        f.write('SetCompressor /SOLID lzma\nOutFile "setup.exe"\nRequestExecutionLevel user\nInstallDir "$TEMP\\t"\n'
                'Section\nSetOutPath "$INSTDIR"\nFile "eicar.com"\nFile "filler.bin"\nSectionEnd\n')
    run(["makensis", "-V1", "setup.nsi"], work)
    shutil.move(os.path.join(work, "setup.exe"), out)


def ole10_native(label=b"eicar.com"):
    """An Ole10Native stream holding the test file under the label."""
    path, temp = b"C:\\eicar.com", b"C:\\Temp\\eicar.com"
    body = (b"\x02\x00" + label + b"\x00" + path + b"\x00" + b"\x00\x00\x03\x00" + struct.pack("<I", len(temp) + 1) +
            temp + b"\x00" + struct.pack("<I", len(TEST_FILE)) + TEST_FILE + b"\x00\x00")
    return struct.pack("<I", len(body)) + body


def compound(items):
    def make(work, out):
        spec = {"out": out, "items": [{"path": path, "hex": data.hex()} for path, data in items]}
        subprocess.run(["/usr/bin/python3", GSF_WRITER], input=json.dumps(spec).encode(), check=True)
    return make


# An embedded object as a document's zip keeps it: the object alone at the root of its
# compound file.
ole10_at_root = compound([("\x01Ole10Native", ole10_native()), ("Filler", FILLER)])


def docx_with_object(work, out):
    import zipfile
    compound([("\x01Ole10Native", ole10_native())])(work, os.path.join(work, "oleObject1.bin"))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
        z.writestr("word/document.xml", '<?xml version="1.0"?><document/>')
        z.write(os.path.join(work, "oleObject1.bin"), "word/embeddings/oleObject1.bin")


def utf16(text):
    return text.encode("utf-16-le")


def outlook_nested(work, out):
    """A message whose attachment is a message that carries the test file."""
    inner = "__attach_version1.0_#00000000/__substg1.0_3701000D/"
    compound([("__substg1.0_001A001F", utf16("IPM.Note")), ("__substg1.0_0037001F", utf16("outer")),
              ("__attach_version1.0_#00000000/__substg1.0_3707001F", utf16("inner.msg")),
              (inner + "__substg1.0_001A001F", utf16("IPM.Note")), (inner + "__substg1.0_0037001F", utf16("inner")),
              (inner + "__attach_version1.0_#00000000/__substg1.0_37010102", TEST_FILE),
              (inner + "__attach_version1.0_#00000000/__substg1.0_3707001F", utf16("eicar.com")),
              ("Filler", FILLER)])(work, out)


def cut_end(count):
    return lambda data, filler_at: data[:len(data) - count]


def cut_share(percent):
    return lambda data, filler_at: data[:len(data) - len(data) * percent // 100]


def stream_name_flipped(data, filler_at):
    """One letter of the object's stream name changed in the directory."""
    b = bytearray(data)
    b[data.index(utf16("Ole10Native")) + 2 * len("Ole10")] ^= 0x16
    return bytes(b)


def directory_link_cut(data, filler_at):
    """The filler's right sibling link, which leads to the object's storage, cut."""
    b = bytearray(data)
    struct.pack_into("<I", b, data.index(utf16("Filler") + b"\x00\x00") + 72, 0xFFFFFFFF)
    return bytes(b)


def minifat_link_freed(data, filler_at):
    """The mini FAT link after the test file's first mini sector marked free."""
    import io
    import olefile
    ole = olefile.OleFileIO(io.BytesIO(data))
    start = next(e.isectStart for e in ole.direntries if e is not None and e.size == len(TEST_FILE))
    per_sector = ole.sectorsize // 4
    sector = ole.minifatsect
    for _ in range(start // per_sector):
        sector = ole.fat[sector]
    b = bytearray(data)
    struct.pack_into("<I", b, (sector + 1) * ole.sectorsize + 4 * (start % per_sector), 0xFFFFFFFF)
    return bytes(b)


def boundary_changed(data, filler_at):
    """The boundary the header names no longer matches the one the body uses."""
    b = bytearray(data)
    b[data.index(b'boundary="') + len(b'boundary="')] ^= 0x01
    return bytes(b)


def in_third_message(locate, change):
    """One damage in the mailbox's third message (the one holding the test file), where
    locate(data, start of the message) says."""
    def damage(data, filler_at):
        third = data.index(b"From sender", data.index(b"From sender", data.index(b"From sender") + 1) + 1)
        at = locate(data, third)
        return data[:at] + change + data[at + len(change):]
    return damage


def attachment_delimiter(data, third):
    """The delimiter line in front of the test file's part."""
    return data.index(b"\n--", data.index(b"Content-Type: text/plain", third)) + 1


# Outcomes: "found" the test file was reported; "damaged", "encrypted", "limit" the reason
# an object could not be scanned; "clean" nothing at all.
# (name, maker, [(damage name, damage, expected outcome)][, outcome of the whole, "found" unless given])
def table():
    def zip_damage():
        # Grown sizes run the test file into the next header: read (and found) by the
        # methods that end by themselves, and by what a decoder that reads on into it gave
        # before it failed.
        return [
            ("truncated", truncated, "found, damaged"),
            ("second header flipped", flipped(second_zip_header), "found, damaged"),
            ("first method flipped", flipped(first_zip_method), "damaged"),
            ("first signature flipped", flipped(byte_at(0)), "damaged"),
            ("sizes changed", zip_size, "found"),
        ]

    def compressed_tar(program, flipped_data="damaged"):
        # The filters hand on nothing of a block they cannot finish: damage anywhere is
        # reported, and the test file in the same block goes unseen with it. A size grown
        # past the end is read up to the end: the test file with what follows it.
        return [("truncated", truncated, "damaged"), ("data byte flipped", flipped(mid_byte), flipped_data),
                ("sizes changed", recompressed(program), "found, damaged")]

    sevenzip_damage = [
        ("truncated", truncated, "damaged"),
        ("start header flipped", flipped(byte_at(13)), "damaged"),
        ("sizes changed", sevenzip_sizes, "damaged"),
    ]
    tar_damage = [
        ("truncated", truncated, "found, damaged"),
        ("second header flipped", flipped(byte_at(1024 + 10)), "found, damaged"),
        ("sizes changed", tar_size, "found, damaged"),
    ]
    rows = [
        ("zip store", zip_with("-Z", "store"), zip_damage()),
        ("zip deflate", zip_with("-Z", "deflate"), zip_damage()),
        ("zip bzip2", zip_with("-Z", "bzip2"), zip_damage()),
        ("zip lzma (7z)", sevenzip("-mm=LZMA", kind="zip"), zip_damage()),
        ("zip ppmd (7z)", sevenzip("-mm=PPMd", kind="zip"), zip_damage()),
        ("7z lzma", sevenzip("-m0=LZMA"), sevenzip_damage),
        ("7z lzma2", sevenzip("-m0=LZMA2"), sevenzip_damage),
        ("7z ppmd", sevenzip("-m0=PPMd"), sevenzip_damage),
        ("7z bzip2", sevenzip("-m0=BZip2"), sevenzip_damage),
        ("7z encrypted", sevenzip("-pkey84", "-mhe=off"), [], "encrypted"),
        ("7z encrypted headers", sevenzip("-pkey84", "-mhe=on"), [], "encrypted"),
        ("tar", tar_with("--no-auto-compress"), tar_damage),
        # Deflate decodes the flipped byte to other bytes, and libarchive's gzip reader checks
        # no CRC, even when the stream is read to its end: the damage goes unnoticed (the
        # bytes were read).
        ("tar gzip", tar_with("--gzip"), compressed_tar("gzip", "found")),
        ("tar bzip2", tar_with("--bzip2"), compressed_tar("bzip2")),
        ("tar xz", tar_with("--xz"), compressed_tar("xz")),
        ("tar zstd", tar_with("--zstd"), compressed_tar("zstd")),
        ("tar lzip", tar_with("--lzip"), compressed_tar("lzip")),
        # The cut leaves the test file whole and the block after it cut: named, not left out.
        ("NSIS", nsis, [("truncated", truncated, "found, damaged installer")]),
        ("MSI", msi, [("truncated", truncated, "damaged")]),
        ("OLE", ole10, []),
        # A message cut short is still a message: what it holds is read.
        ("mail", mail, [("truncated", truncated, "found")]),
        ("mail x-uuencode", uuencoded_mail, []),
        ("mbox", mbox, []),
        # A member over a bound is named with it, and the members beside it are still read.
        ("zip zeros after", with_zeros(zip_of), [], "found, limit"),
        ("zip zeros before", with_zeros(zip_of, zeros_first=True), [], "found, limit"),
        ("tar gzip zeros after", with_zeros(tar_gz_of), [], "found, limit"),
        ("gzip text and zeros", gzip_of_text_and_zeros, [], "limit"),
        # Damaged plug-in containers: named with what was damaged, never clean unread.
        ("NSIS lzma solid", nsis_solid_lzma, [("cut by 64 bytes", cut_end(64), "damaged installer"),
                                              ("cut by 3 %", cut_share(3), "damaged installer"),
                                              ("cut by 10 %", cut_share(10), "damaged installer")]),
        ("NSIS zlib cut", nsis, [("cut by 64 bytes", cut_end(64), "found, damaged installer")]),
        ("MSI mini FAT", msi, [("mini FAT link freed", minifat_link_freed, "damaged installer")]),
        ("OLE long label", compound([("ITEM000/\x01Ole10Native", ole10_native(b"L" * 296 + b".com"))]), []),
        ("OLE damaged", ole10, [("stream name flipped", stream_name_flipped, "found"),
                                ("directory link cut", directory_link_cut, "found")]),
        # OLE objects wherever the compound file holds them, and messages inside messages.
        ("OLE at the root", ole10_at_root, []),
        ("docx with an object", docx_with_object, []),
        ("Outlook nested message", outlook_nested, []),
        ("mail boundary", mail, [("boundary changed", boundary_changed, "damaged message")]),
        ("mbox damaged", mbox, [
            ("From line flipped", in_third_message(lambda d, at: at, b"Frxm "), "damaged message"),
            ("delimiter flipped", in_third_message(attachment_delimiter, b"--=x=="), "damaged message"),
            ("header flipped", in_third_message(lambda d, at: d.index(b"Content-Type: multipart", at), b"Content-Typx"),
             "damaged message")]),
    ]
    # Past 6 MiB the engine hands the file to the core by path: every verdict is the same as
    # in memory. (Cut short, the container would be small again: its damage stays above.)
    large_zip_damage = [d for d in zip_damage() if d[0] != "truncated"]
    large_sevenzip_damage = [d for d in sevenzip_damage if d[0] != "truncated"]
    # Found past where it says (the reader looks on for it); before it, the members are read
    # one after another from the start.
    directory_damage = [("offset grown", central_directory_offset(7), "found"),
                        ("offset shrunk", central_directory_offset(-7), "found")]
    rows += [
        ("zip store past 6 MiB", large(zip_with("-Z", "store")), large_zip_damage),
        ("zip deflate past 6 MiB", large(zip_with("-Z", "deflate")), large_zip_damage),
        ("zip bzip2 past 6 MiB", large(zip_with("-Z", "bzip2")), large_zip_damage),
        ("zip lzma (7z) past 6 MiB", large(sevenzip("-mm=LZMA", kind="zip")), large_zip_damage),
        ("7z lzma past 6 MiB", large(sevenzip("-m0=LZMA")), large_sevenzip_damage),
        ("7z lzma2 past 6 MiB", large(sevenzip("-m0=LZMA2")), large_sevenzip_damage),
        ("7z bzip2 past 6 MiB", large(sevenzip("-m0=BZip2")), large_sevenzip_damage),
        ("7z encrypted past 6 MiB", large(sevenzip("-pkey84", "-mhe=off")), [], "encrypted"),
        ("tar past 6 MiB", large(tar_with("--no-auto-compress")), [("sizes changed", tar_size, "found, damaged")]),
        ("tar gzip past 6 MiB", large(tar_with("--gzip")), []),
        ("tar xz past 6 MiB", large(tar_with("--xz")), []),
        ("tar zstd past 6 MiB", large(tar_with("--zstd")), []),
        ("7z stored, member past 64 MiB", sevenzip_member_past_64mib(False), []),
        ("7z past 64 MiB in a zip", sevenzip_member_past_64mib(True), []),
        # Self-extractors: whatever stands in front, at any size. No Debian tool writes rar.
        ("7z self-extractor", sevenzip_sfx, [("start header flipped", flipped(lambda d, f: d.index(b"7z\xbc\xaf") + 13),
                                               "damaged")]),
        ("7z self-extractor past 6 MiB", large(sevenzip_sfx), []),
        ("zip behind a program (zip -A)", zip_behind("program"), []),
        ("zip behind a program past 6 MiB", large(zip_behind("program")), []),
        ("zip behind junk", zip_behind("junk"), []),
        ("zip behind junk past 6 MiB", large(zip_behind("junk")), []),
        ("MSI cabinet (wixl)", msi_cabinet, []),
        # Read by its central directory at every size: one wrong offset gets one verdict.
        ("zip deflate, directory moved", zip_with("-Z", "deflate"), directory_damage),
        ("zip deflate, directory moved, past 6 MiB", large(zip_with("-Z", "deflate")), directory_damage),
        # Nothing in them: read, clean.
        ("empty gzip", empty_stream("gzip"), [], "clean"),
        ("empty bzip2", empty_stream("bzip2"), [], "clean"),
        ("empty xz", empty_stream("xz"), [], "clean"),
        ("empty zstd", empty_stream("zstd"), [], "clean"),
        ("empty lzma", empty_stream("lzma"), [], "clean"),
        ("empty lzip", empty_stream("lzip"), [], "clean"),
        ("empty zip", empty_archive, [], "clean"),
    ]
    return rows


def outcome(hwscan, path, machine):
    """What hwscan says of one file."""
    done = subprocess.run([hwscan, path], env=dict(os.environ, HARROWIND_MACHINE=machine), capture_output=True,
                          text=True, errors="replace", timeout=120)
    out = done.stdout + done.stderr
    said = []
    if "EICAR-Test-File" in out:
        said.append("found")
    for reason, word in (("damaged archive", "damaged"), ("damaged installer", "damaged installer"),
                         ("damaged message", "damaged message"), ("damaged document", "damaged document"),
                         ("encrypted archive", "encrypted"), ("limit", "limit"), ("temporary", "no temporary space")):
        if re.search(r"(?i)could not scan.*" + reason, out) and word not in said:
            said.append(word)
    return (", ".join(said) or "clean"), done.returncode, out


def main():
    hwscan = sys.argv[1]
    record = "--record" in sys.argv[2:]
    tmp = tempfile.mkdtemp(prefix="hw-container-table-")
    try:
        machine = os.path.join(tmp, "machine")
        os.makedirs(os.path.join(tmp, "temp"))
        os.mkdir(machine)
        with open(os.path.join(machine, "drives"), "w") as f:
            f.write("C: /\n")
        with open(os.path.join(machine, "profile"), "w") as f:
            f.write("[environment]\nTEMP = C:%s\n" % os.path.join(tmp, "temp").replace("/", "\\"))
        cases = []
        for number, (name, make, damages, *whole) in enumerate(table()):
            work = os.path.join(tmp, "w%02d" % number)
            os.mkdir(work)
            out = os.path.join(work, "container.dat")
            make(work, out)
            with open(out, "rb") as f:
                data = f.read()
            filler_at = data.find(FILLER[:64])
            cases.append((name, "whole", out, whole[0] if whole else "found"))
            for damage_name, damage, expected in damages:
                path = "%s.%s" % (out, re.sub(r"\W+", "-", damage_name))
                with open(path, "wb") as f:
                    f.write(damage(data, filler_at))
                cases.append((name, damage_name, path, expected))
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
            results = list(pool.map(lambda c: outcome(hwscan, c[2], machine), cases))
        failed = 0
        for (name, damage, _, expected), (got, rc, out) in zip(cases, results):
            # Exit codes: 1 a threat found, 2 something could not be scanned, 0 clean.
            want_rc = 1 if "found" in expected else 2 if expected != "clean" else 0
            ok = got == expected and rc == want_rc
            if record:
                print("%-22s %-24s %-20s exit %d" % (name, damage, got, rc))
            elif not ok:
                failed += 1
                print("FAIL %s, %s: expected %s (exit %d), got %s (exit %d)\n%s" %
                      (name, damage, expected, want_rc, got, rc, out))
        if not record:
            print("%d of %d rows as expected" % (len(cases) - failed, len(cases)))
        return 1 if failed else 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
