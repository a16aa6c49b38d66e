#!/usr/bin/env python3
"""Makes update signing keys and signs update packages in the minisign format.

    sign-update.py keygen --dir DIR [--name NAME]
        Writes DIR/NAME.pub (public key file) and DIR/NAME.key (secret key, not
        password-protected, mode 0600). Prints the base64 of the public key file:
        that text is the updater's `pubkey` setting.

    sign-update.py sign --key KEYFILE --version VERSION --target TARGET [--trusted-comment TEXT] [--legacy] PACKAGE
        Writes PACKAGE.minisig and prints its base64: that text is the
        `signature` of the package's entry in the release manifest. The signed
        trusted comment ends with the fields "file:NAME" (the package's file
        name), "target:TARGET" (the system and processor it is built for, the
        key of its entry in the manifest's platforms, e.g. windows-x86_64) and
        "version:VERSION", tab-separated from "timestamp:..." or from TEXT when
        given. The updater installs the package only as that version, on that
        target and from an address ending in that file name (scripts/README.md).

The files are the ones the minisign tool reads and writes (its unencrypted
secret key form), so either tool can sign with the other's keys. Signatures are
prehashed (Ed25519 over the BLAKE2b-512 digest of the package) unless --legacy
asks for Ed25519 over the package itself. Ed25519 runs in the openssl command
line tool; BLAKE2b comes from Python's hashlib.
"""

import argparse
import base64
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import time

# PKCS#8 DER prefix of an Ed25519 private key; the 32-byte seed follows it.
PKCS8_ED25519_PREFIX = bytes.fromhex("302e020100300506032b657004220420")
SECRET_KEY_LENGTH = 158
# A semantic version as the updater reads it (major.minor.patch, pre-release, build).
SEMANTIC_VERSION = re.compile(
    r"(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
    r"(-((0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(\.(0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?"
    r"(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?"
)
# A manifest's platform key: operating system and processor joined by a hyphen.
TARGET = re.compile(r"[a-z0-9]+-[a-z0-9_]+")
# The fields this script writes itself, after the caller's text.
RELEASE_FIELDS = ("file:", "target:", "version:")


def fail(message):
    sys.stderr.write("sign-update: " + message + "\n")
    sys.exit(1)


def openssl(args, stdin):
    result = subprocess.run(["openssl"] + args, input=stdin, capture_output=True)
    if result.returncode != 0:
        fail("openssl " + args[0] + " failed: " + result.stderr.decode(errors="replace").strip())
    return result.stdout


def key_id_text(key_id):
    # minisign shows the key id as the hex of the little-endian 64-bit number.
    return "%016X" % int.from_bytes(key_id, "little")


def ed25519_sign(seed, message):
    der_key = PKCS8_ED25519_PREFIX + seed
    with tempfile.NamedTemporaryFile(prefix="sign-update-", delete=False) as handle:
        handle.write(message)
        message_path = handle.name
    try:
        # The key travels through a pipe so the seed never lands in a second file.
        signature = openssl(
            ["pkeyutl", "-sign", "-rawin", "-keyform", "DER", "-inkey", "/dev/stdin", "-in", message_path],
            der_key,
        )
    finally:
        os.unlink(message_path)
    if len(signature) != 64:
        fail("unexpected Ed25519 signature length %d" % len(signature))
    return signature


def keygen(directory, name):
    private_der = openssl(["genpkey", "-algorithm", "ed25519", "-outform", "DER"], b"")
    if len(private_der) != 48 or not private_der.startswith(PKCS8_ED25519_PREFIX):
        fail("unexpected Ed25519 private key encoding")
    seed = private_der[16:]
    public_der = openssl(["pkey", "-inform", "DER", "-pubout", "-outform", "DER"], private_der)
    public_key = public_der[-32:]
    key_id = os.urandom(8)

    public_text = (
        "untrusted comment: minisign public key " + key_id_text(key_id) + "\n"
        + base64.b64encode(b"Ed" + key_id + public_key).decode() + "\n"
    )

    secret_key = seed + public_key
    checksum = hashlib.blake2b(b"Ed" + key_id + secret_key, digest_size=32).digest()
    # Signature algorithm, no key derivation (unencrypted), BLAKE2b checksum,
    # unused salt and limits, then key id, secret key and checksum.
    secret_blob = b"Ed" + b"\0\0" + b"B2" + bytes(32) + bytes(8) + bytes(8) + key_id + secret_key + checksum
    secret_text = (
        "untrusted comment: minisign encrypted secret key\n"
        + base64.b64encode(secret_blob).decode() + "\n"
    )

    os.makedirs(directory, exist_ok=True)
    public_path = os.path.join(directory, name + ".pub")
    secret_path = os.path.join(directory, name + ".key")
    descriptor = os.open(secret_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "w") as handle:
        handle.write(secret_text)
    with open(public_path, "w") as handle:
        handle.write(public_text)
    print(base64.b64encode(public_text.encode()).decode())


def read_secret_key(path):
    with open(path) as handle:
        lines = handle.read().splitlines()
    if len(lines) < 2:
        fail("secret key file has no key line")
    try:
        blob = base64.b64decode(lines[1], validate=True)
    except ValueError:
        fail("secret key line is not base64")
    if len(blob) != SECRET_KEY_LENGTH or blob[0:2] != b"Ed" or blob[4:6] != b"B2":
        fail("not a minisign Ed25519 secret key")
    if blob[2:4] != b"\0\0":
        fail("password-protected keys are not supported; make one with keygen")
    key_id = blob[54:62]
    secret_key = blob[62:126]
    checksum = blob[126:158]
    # The minisign tool leaves the checksum of an unprotected key zero.
    if checksum != bytes(32):
        expected = hashlib.blake2b(b"Ed" + key_id + secret_key, digest_size=32).digest()
        if checksum != expected:
            fail("secret key checksum does not match")
    return key_id, secret_key[:32]


def sign(key_path, package_path, version, target, trusted_comment, legacy):
    if not SEMANTIC_VERSION.fullmatch(version):
        fail("the version is not a semantic version: " + version)
    if not TARGET.fullmatch(target):
        fail("the target is not a system and processor joined by a hyphen, e.g. windows-x86_64: " + target)
    file_name = os.path.basename(package_path)
    if any(character in file_name for character in "\t\r\n"):
        fail("the package's file name holds a tab or a line break")
    key_id, seed = read_secret_key(key_path)
    with open(package_path, "rb") as handle:
        package = handle.read()
    if trusted_comment is None:
        trusted_comment = "timestamp:%d" % int(time.time())
    if "\n" in trusted_comment or "\r" in trusted_comment:
        fail("the trusted comment must be one line")
    if any(field.startswith(RELEASE_FIELDS) for field in trusted_comment.split("\t")):
        fail("the trusted comment names a file, target or version of its own; they come from the package and the options")
    # The updater refuses a package unless these are the name, target and version its manifest entry offers.
    trusted_comment += "\tfile:%s\ttarget:%s\tversion:%s" % (file_name, target, version)

    if legacy:
        algorithm, signed = b"Ed", package
    else:
        algorithm, signed = b"ED", hashlib.blake2b(package, digest_size=64).digest()
    signature = ed25519_sign(seed, signed)
    global_signature = ed25519_sign(seed, signature + trusted_comment.encode())

    text = (
        "untrusted comment: signature from sign-update secret key\n"
        + base64.b64encode(algorithm + key_id + signature).decode() + "\n"
        + "trusted comment: " + trusted_comment + "\n"
        + base64.b64encode(global_signature).decode() + "\n"
    )
    with open(package_path + ".minisig", "w") as handle:
        handle.write(text)
    print(base64.b64encode(text.encode()).decode())


def main():
    parser = argparse.ArgumentParser(description="Update signing keys and package signatures (minisign format).")
    commands = parser.add_subparsers(dest="command", required=True)
    keygen_parser = commands.add_parser("keygen", help="make a key pair")
    keygen_parser.add_argument("--dir", required=True)
    keygen_parser.add_argument("--name", default="update")
    sign_parser = commands.add_parser("sign", help="sign a package")
    sign_parser.add_argument("--key", required=True)
    sign_parser.add_argument("--version", required=True, help="the release's version, as its manifest gives it")
    sign_parser.add_argument("--target", required=True, help="the manifest's platform key, e.g. windows-x86_64")
    sign_parser.add_argument("--trusted-comment")
    sign_parser.add_argument("--legacy", action="store_true", help="sign the package itself, not its digest")
    sign_parser.add_argument("package")
    args = parser.parse_args()
    if args.command == "keygen":
        keygen(args.dir, args.name)
    else:
        sign(args.key, args.package, args.version, args.target, args.trusted_comment, args.legacy)


if __name__ == "__main__":
    main()
