"""Signed packages, as a vendor ships them: `zerud pack` writes a package
that osslsigncode signs without padding it; the signature verifies; `zerud
test` passes it and zerud64.exe runs it as any other. The archive stays
guarded by its CRC: one flipped byte in the archive of a signed package is
error 13, and so is an unsigned package with zero bytes appended, as
before. The CRC ends at a certificate table only in a package packed to be
signed, and only at a signer's table right after the last record: PE
headers that point at other bytes after the archive excuse nothing. The
release stub's run of a signed package is in smoke32_signed.py."""

import json
import os
import shutil
import struct
import tempfile
import unittest
import zlib

import pe
import winenv
import stubrun
import signing
from test_run_errors import abort_script, error_dialogs
from test_run_temp import RunCase, registrations
from test_zerud_pack import run_host

MARKER = bytes.fromhex("cd0ba97f3982c82e")
FILES = {
    "bin/app.exe": None,  # the target fixture
    "readme.txt": b"Signed and sealed.\r\n",
    "docs/guide.txt": stubrun.text_file(300, seed=9),
}


class SignedPackages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="zerud-signed-")
        cls.certificate = signing.TestCertificate(cls.work)
        cls.src = os.path.join(cls.work, "src")
        cls.files = dict(FILES)
        with open(stubrun.TARGET, "rb") as f:
            cls.files["bin/app.exe"] = f.read()
        for name, content in cls.files.items():
            path = os.path.join(cls.src, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, True)

    def pack_and_sign(self, name, *options):
        """A package of FILES by `zerud pack` (with `options`) for
        zerud64.exe, and its signed copy: (unsigned path, signed path)."""
        unsigned = os.path.join(self.work, name + ".exe")
        result = run_host("pack", "--stub", winenv.stub_path(), "--title", "Signed", "--target", "bin/app.exe",
                          "-o", unsigned, *options, self.src)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        signed = os.path.join(self.work, name + "-signed.exe")
        self.certificate.sign(unsigned, signed)
        return unsigned, signed

    def zerud_test(self, package):
        return run_host("test", package)

    def test_a_signed_package_verifies_tests_and_runs(self):
        unsigned, signed = self.pack_and_sign("product")
        size = os.path.getsize(unsigned)
        self.assertEqual(size % 8, 0)
        # The signer added no padding: its table starts where the package ended.
        offset, length = signing.certificate_table(signed)
        self.assertEqual((offset, offset + length), (size, os.path.getsize(signed)))
        passed, output = self.certificate.verify(signed)
        self.assertTrue(passed, output)
        # The unsigned package's checksum is right by the signer's reckoning
        # too (it warns of an invalid one), and pe.py's independent sum.
        _, unsigned_output = self.certificate.verify(unsigned)
        self.assertIn("PE checksum", unsigned_output)
        self.assertNotIn("invalid PE checksum", unsigned_output)
        image = pe.read(unsigned)
        self.assertEqual(image.stored_checksum(), pe.checksum(image.data, image.checksum_offset()))

        listed = {package: json.loads(run_host("list", "--json", package).stdout)
                  for package in (unsigned, signed)}
        self.assertEqual((listed[unsigned]["signed"], listed[unsigned]["signatureSize"]), (False, 0))
        self.assertEqual((listed[signed]["signed"], listed[signed]["signatureSize"]), (True, length))
        self.assertIn("Signature:  %s bytes\n" % format(length, ","), run_host("list", signed).stdout.decode())

        # A signed stub is refused: its signature would go into the package
        # broken.
        signed_stub = os.path.join(self.work, "signed-stub.exe")
        self.certificate.sign(winenv.stub_path(), signed_stub)
        _, stub_length = signing.certificate_table(signed_stub)
        refused = run_host("pack", "--stub", signed_stub, "--no-target", "-o", os.path.join(self.work, "x.exe"),
                           self.src)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("is code-signed (a signature of %s bytes)" % format(stub_length, ","),
                      refused.stderr.decode())
        self.assertFalse(os.path.exists(os.path.join(self.work, "x.exe")))

        tested = self.zerud_test(signed)
        self.assertEqual(tested.returncode, 0, tested.stderr.decode(errors="replace"))
        self.assertEqual(tested.stdout.decode().strip(), "%s: OK, %d files" % (signed, len(self.files)))

        case = RunCase(self)
        self.assertEqual(case.run(type("Package", (), {"path": signed})(), sleep_ms=500), 0)
        record = case.record()
        self.assertIn("end_unix_ms", record)
        qib_dir = record["listed_dir"]
        self.assertEqual(record["current_dir"], qib_dir + "\\bin")
        listed, _ = stubrun.listed_files(record)
        self.assertEqual(listed, {name.replace("/", "\\"): (len(content), zlib.crc32(content))
                                  for name, content in self.files.items()})
        self.assertEqual(stubrun.qib_dirs(), set())
        names = sorted((name.replace("/", "\\") for name in self.files), key=lambda n: n.encode("cp1252"))
        self.assertEqual(stubrun.pending_renames(), registrations(qib_dir, names))

    def test_what_the_signature_does_not_excuse_is_error_13(self):
        # Imploded, the package stores readme.txt as it is: its bytes are found.
        unsigned, signed = self.pack_and_sign("damaged", "--method", "implode")
        flipped = os.path.join(self.work, "flipped.exe")
        shutil.copy(signed, flipped)
        with open(unsigned, "rb") as f:  # a byte of the last record's data, readme.txt stored
            at = f.read().rfind(FILES["readme.txt"])
        self.assertGreater(at, 0)
        with open(flipped, "r+b") as f:
            f.seek(at)
            byte = f.read(1)[0]
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte ^ 0x20]))
        padded = os.path.join(self.work, "padded.exe")
        shutil.copy(unsigned, padded)
        with open(padded, "ab") as f:
            f.write(bytes(3))
        # Bytes the CRC does not cover, after the archive, with the PE
        # headers pointing at them as at a certificate table.
        trailing = os.path.join(self.work, "trailing.exe")
        shutil.copy(unsigned, trailing)
        with open(trailing, "ab") as f:
            f.write(b"\x90" * 64)
        signing.point_certificate_table(trailing, os.path.getsize(unsigned), 64)
        # The headers pointing at the records themselves, archiveCrc that of
        # no bytes.
        records = os.path.join(self.work, "records.exe")
        shutil.copy(unsigned, records)
        with open(records, "r+b") as f:
            data = f.read()
            marker = next(at for at in range(0, len(data), 4) if data[at:at + 8] == MARKER)
            first_record = marker + struct.unpack_from("<H", data, marker + 9)[0]
            f.seek(marker + 15)
            f.write(bytes(4))
        signing.point_certificate_table(records, first_record, os.path.getsize(records) - first_record)
        # A package not packed to be signed, signed.
        plain = stubrun.build_package(self, [("bin\\app.exe", b"MZ not run here", {"target"}),
                                             ("readme.txt", FILES["readme.txt"], set())])
        plain_signed = plain.path + ".signed.exe"
        self.certificate.sign(plain.path, plain_signed)
        for what, package in (("a flipped byte in a signed package", flipped),
                              ("an unsigned package with 3 zero bytes appended", padded),
                              ("bytes outside the CRC that the headers point at", trailing),
                              ("headers that point at the records", records),
                              ("a signed package not packed to be signed", plain_signed)):
            with self.subTest(what):
                tested = self.zerud_test(package)
                self.assertEqual(tested.returncode, 1)
                self.assertIn(stubrun.message(13), tested.stderr.decode(errors="replace"))
                case = RunCase(self)
                self.assertEqual(case.run(type("Package", (), {"path": package})(), script=abort_script(13)), 0)
                self.assertTrue(error_dialogs(case.records, 13))
                self.assertFalse(case.record_exists(), "the target ran")
                self.assertEqual(stubrun.qib_dirs(), set())

    def test_a_signers_own_padding_is_accepted(self):
        # zerud_mkpkg writes no padding: the signer adds its own zero bytes.
        package = stubrun.build_package(self, [("bin\\app.exe", b"MZ not run here", {"target"}),
                                               ("odd.txt", b"length", set())], flags=stubrun.MAY_BE_SIGNED)
        self.assertNotEqual(os.path.getsize(package.path) % 8, 0)
        signed = package.path + ".signed.exe"
        self.certificate.sign(package.path, signed)
        self.assertGreater(signing.certificate_table(signed)[0], os.path.getsize(package.path))
        tested = self.zerud_test(signed)
        self.assertEqual(tested.returncode, 0, tested.stderr.decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
