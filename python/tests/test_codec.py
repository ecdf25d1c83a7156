"""tilevista.codec: round trips of the sample images, the forms of an image
and of the dictionaries, hostile bytes, the command line, and the comparison
with JPEG and JPEG 2000 (resumable)."""

import os
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

import tilevista
from tilevista import _native, codec
from tilevista.codec.compare import bd_rate, image_psnr, load_image, run_compare
from tilevista.pictures import read_image, write_png

# The project's tree (the sample images), as in the other tests.
ROOT = Path(os.environ.get("TILEVISTA_TREE") or Path(__file__).resolve().parents[2])
PYTHONPATH = os.path.dirname(os.path.dirname(tilevista.__file__))
CODEC_ERRORS = set(_native.CODEC_ERRORS.values())


def _sample_images():
    sys.path.insert(0, str(ROOT / "bench"))
    try:
        from sample_images import sample_images
    except ImportError:
        pytest.skip("the sample images need the project's tree: set TILEVISTA_TREE")
    finally:
        sys.path.pop(0)
    return sample_images()


@pytest.fixture(scope="module")
def camera():
    return load_image(str(ROOT / "data" / "camera.png"), "L")


def test_every_sample_image_round_trips_at_four_targets():
    # The decoded image has exactly the PSNR the encoder reported, at least
    # the target; grey (as Pillow's L mode) and the colour one in colour.
    images = _sample_images()
    assert {p.stem for p in images} >= {"astronaut", "brick", "camera", "coins", "grass"}
    cases = [(p, "L") for p in images] + [(p, "RGB") for p in images if p.stem == "astronaut"]
    for path, mode in cases:
        img = load_image(str(path), mode)
        for target in (30.0, 34.0, 38.0, 42.0):
            made = codec.encode_report(img, psnr=target)
            out = codec.decode(made.data)
            assert out.shape == img.shape and out.dtype == np.uint8
            measured = image_psnr(img, out)
            assert measured == made.report.psnr >= target, (path.stem, mode, target)
            # The search lands inside its tolerance of 0.05 dB on these
            # images (here at most 0.043 dB over); twice that leaves room for
            # another processor's rounding.
            assert measured < target + 0.1, (path.stem, mode, target)
            assert made.report.bytes == len(made.data)


def test_forms_of_the_image_and_the_dictionaries_give_the_same_bytes(camera):
    img = camera[100:180, 200:297]  # not a multiple of the blocks
    base = codec.encode(img, psnr=35, dictionary="cosine:8+delta/haar")
    # Integers as uint8, float64 or float32; the pair as a text or a tuple;
    # one thread or two.
    assert codec.encode(img.astype(np.float64), psnr=35, dictionary=("cosine:8+delta", "haar"),
                        threads=1) == base
    assert codec.encode(img.astype(np.float32), 35, None, 8, "cosine:8+delta/haar",
                        threads=2) == base
    # One matrix for both directions, or a pair of matrices.
    D = tilevista.dictionary("legendre:8", 8).matrix
    assert codec.encode(img, psnr=35, dictionary=D) == codec.encode(img, psnr=35,
                                                                    dictionary=(D, D))
    # A bits-per-pixel target gives a file no larger; uint16 images 16 bits,
    # and decode to uint16; a file name decodes as its bytes.
    small = codec.encode(img, bpp=0.8)
    assert 8 * len(small) <= 0.8 * img.size
    deep = (img.astype(np.uint16) * 257)
    out, info = codec.decode_info(codec.encode(deep, psnr=60))
    assert out.dtype == np.uint16 and info.bit_depth == 16 and image_psnr(deep / 257, out / 257) > 55
    # The default cosine bases are orthonormal: their atoms are the blocks' vectors.
    assert (info.version, info.vectors) == (2, 1)
    assert codec.decode_info(base)[1].vectors == 0
    assert codec.decode(bytearray(base)).tobytes() == codec.decode(memoryview(base)).tobytes()


@pytest.mark.parametrize("call, identifier", [
    (lambda img: codec.encode(img), "TILEVISTA:codecOptions"),
    (lambda img: codec.encode(img, psnr=30, bpp=1), "TILEVISTA:codecOptions"),
    (lambda img: codec.encode(img, psnr=float("nan")), "TILEVISTA:codecOptions"),
    (lambda img: codec.encode(img * 2.0, psnr=30), "TILEVISTA:codecImage"),
    (lambda img: codec.encode(img.astype(np.int8), psnr=30), "TILEVISTA:codecImage"),
    (lambda img: codec.encode(np.ones((4, 4, 2)), psnr=30), "TILEVISTA:codecImage"),
    (lambda img: codec.encode(img, psnr=30, bit_depth=9), "TILEVISTA:codecOptions"),
    (lambda img: codec.encode(img, psnr=30, block=65), "TILEVISTA:codecBlockSize"),
    (lambda img: codec.encode(img, psnr=30, block=2.5), "TILEVISTA:codecBlockSize"),
    (lambda img: codec.encode(img, psnr=30, dictionary="cosin:8"), "TILEVISTA:codecDictionary"),
    (lambda img: codec.encode(img, psnr=30, dictionary=np.eye(4)), "TILEVISTA:codecDictionary"),
    (lambda img: codec.encode(img, psnr=30, dictionary=("haar", np.eye(8))),
     "TILEVISTA:dictionaryPair"),
    (lambda img: codec.encode(img, psnr=30, dictionary="a/b/c"), "TILEVISTA:dictionaryPair"),
    (lambda img: codec.encode(img, psnr=30, threads=5000), "TILEVISTA:codecThreads"),
    (lambda img: codec.encode(img, psnr=30, threads=None), "TILEVISTA:codecThreads"),
    (lambda img: codec.encode(img, psnr=30, block=None), "TILEVISTA:codecBlockSize"),
    (lambda img: codec.encode(img, psnr="high"), "TILEVISTA:codecOptions"),
    (lambda img: codec.encode(img, bpp=[1]), "TILEVISTA:codecOptions"),
    (lambda img: codec.encode(img, psnr=30, bit_depth="8 bits"), "TILEVISTA:codecOptions"),
    (lambda img: codec.encode(img, bpp=0.01), "TILEVISTA:codecTarget"),
    (lambda img: codec.decode("/nonexistent/x.tvc"), "TILEVISTA:codecFile"),
    (lambda img: codec.decode(42), "TILEVISTA:codecInput"),
])
def test_refusals_carry_the_codecs_identifiers(camera, call, identifier):
    with pytest.raises(codec.CodecError) as raised:
        call(camera[:40, :40])
    assert isinstance(raised.value, ValueError) and raised.value.identifier == identifier


def test_a_description_with_control_bytes_is_shown_escaped(camera):
    # Quoted raw, a NUL ended the message there and an escape sequence reached the console.
    for text, shown in [("cos\x00ine:8", "cos\\x00ine:8"), ("\x1b[31mhaar", "\\x1b[31mhaar")]:
        with pytest.raises(codec.CodecError) as raised:
            codec.encode(camera[:16, :16], psnr=30, dictionary=text)
        assert raised.value.identifier == "TILEVISTA:codecDictionary"
        assert f'"{shown}" is refused: it holds bytes that are not printable ASCII' in str(raised.value)


def test_hostile_bytes_raise_the_codecs_identifiers(camera):
    # Every truncation and every single bit flipped of a small file, and the
    # flips with the checksum made right again: an image of the size its
    # header gives, or a CodecError with one of the codec's identifiers,
    # never a crash.
    import zlib

    data = codec.encode(camera[:24, :16], psnr=33)
    seen = set()
    for cut in range(len(data)):
        with pytest.raises(codec.CodecError) as raised:
            codec.decode(data[:cut])
        seen.add(raised.value.identifier)
    for bit in range(8 * len(data)):
        hurt = bytearray(data)
        hurt[bit // 8] ^= 1 << (bit % 8)
        for fixed in (False, True):
            if fixed:
                hurt[-4:] = zlib.crc32(bytes(hurt[:-4])).to_bytes(4, "little")
            try:
                out, info = codec.decode_info(bytes(hurt))
                assert out.shape[:2] == (info.rows, info.cols)
                assert out.dtype == (np.uint8 if info.bit_depth <= 8 else np.uint16)
            except codec.CodecError as e:
                seen.add(e.identifier)
    assert seen <= CODEC_ERRORS
    assert {"TILEVISTA:codecMagic", "TILEVISTA:codecTruncated", "TILEVISTA:codecChecksum",
            "TILEVISTA:codecPayload"} <= seen


def test_the_gil_is_released_while_encoding(camera):
    counted = []
    worker = threading.Thread(target=lambda: codec.encode(camera, psnr=42, threads=1))
    worker.start()
    while worker.is_alive():
        counted.append(0)
    worker.join()
    assert len(counted) > 1000


def test_ctrl_c_ends_an_encoding_and_the_next_is_unharmed():
    code = """if True:
        import os, signal, threading, time
        import numpy as np
        from tilevista import codec
        signal.signal(signal.SIGINT, signal.default_int_handler)
        small = np.arange(256, dtype=np.uint8).reshape(16, 16)
        before = codec.encode(small, psnr=30)
        # Complete pursuits of three 64 x 64 blocks: minutes, unless interrupted.
        img = np.random.default_rng(2).integers(0, 256, (9, 9, 3)).astype(np.uint8)
        threading.Timer(1.0, os.kill, (os.getpid(), signal.SIGINT)).start()
        started = time.monotonic()
        try:
            codec.encode(img, bpp=1e6, block=64)
            print("not interrupted")
        except codec.CodecInterrupted as e:
            print("interrupted", e.identifier, isinstance(e, KeyboardInterrupt),
                  time.monotonic() - started < 30)
        print("same" if codec.encode(small, psnr=30) == before else "differs")
        try:  # Python's own handler is back
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(5)
        except KeyboardInterrupt:
            print("restored")
    """
    child = subprocess.run([sys.executable, "-c", code], env=dict(os.environ, PYTHONPATH=PYTHONPATH),
                           capture_output=True, text=True, timeout=150)
    assert child.stdout.split("\n")[:3] == ["interrupted TILEVISTA:codecInterrupted True True",
                                            "same", "restored"], child.stdout + child.stderr


def _cli(*args, check=True):
    done = subprocess.run([sys.executable, "-m", "tilevista.codec", *map(str, args)],
                          capture_output=True, text=True, timeout=600,
                          env=dict(os.environ, PYTHONPATH=PYTHONPATH))
    assert (done.returncode == 0) == check, done.stderr
    return done


def test_command_line_encodes_and_decodes(tmp_path, camera):
    write_png(tmp_path / "crop.png", camera[:64, :72])
    said = _cli("encode", tmp_path / "crop.png", "--psnr", 37, "-o", tmp_path / "crop.tvc").stdout
    data = (tmp_path / "crop.tvc").read_bytes()
    assert data == codec.encode(camera[:64, :72], psnr=37)
    assert f"{len(data)} bytes" in said
    _cli("decode", tmp_path / "crop.tvc", "-o", tmp_path / "out.png")
    assert np.array_equal(read_image(tmp_path / "out.png"), codec.decode(data))
    (tmp_path / "bad.tvc").write_bytes(data[:-3])
    failed = _cli("decode", tmp_path / "bad.tvc", "-o", tmp_path / "x.png", check=False)
    assert failed.returncode == 1 and "TILEVISTA:codecTruncated" in failed.stderr


def test_the_delta_rate_is_an_identity_on_known_curves():
    curve = [(0.2 * 1.3 ** k, 28.0 + 1.5 * k) for k in range(12)]
    assert bd_rate(curve, curve) == pytest.approx(0.0, abs=1e-9)
    assert bd_rate(curve, [(r * 0.5, d) for r, d in curve]) == pytest.approx(-50.0, abs=1e-9)
    assert bd_rate(curve, [(r * 1.1, d) for r, d in curve]) == pytest.approx(10.0, abs=1e-9)
    assert np.isnan(bd_rate(curve, curve[:3]))


def test_compare_measures_each_coder_alike_and_resumes(tmp_path, camera):
    paths = []
    for k, (top, left) in enumerate([(380, 100), (250, 300)]):  # textured: every curve spans 30-40 dB
        paths.append(tmp_path / f"crop{k}.png")
        write_png(paths[-1], camera[top:top + 96, left:left + 80])
    out = tmp_path / "out"
    first = run_compare([str(p) for p in paths], psnr=[30, 33, 36, 39], out=str(out), workers=0)
    per_image = 4 + 32 + 32  # targets, JPEG qualities, JPEG 2000 rates
    assert first.measured == len(first.points) == 2 * per_image
    assert not [p for p in first.points if p.error]
    for p in first.points:
        assert p.bpp == pytest.approx(8 * p.bytes / (96 * 80))
        if p.coder == "codec":
            assert p.psnr >= float(p.setting.split("=")[1]) and p.decode_seconds > 0
    # The delta rates are the rule's on the points; plots and summary written.
    for k, path in enumerate(paths):
        own = sorted((p.bpp, p.psnr) for p in first.points
                     if p.image == str(path) and p.coder == "codec")
        jpeg = sorted((p.bpp, p.psnr) for p in first.points
                      if p.image == str(path) and p.coder == "JPEG")
        assert first.bd_jpeg[f"crop{k}"] == pytest.approx(bd_rate(jpeg, own))
        assert np.isfinite(first.bd_jpeg2000[f"crop{k}"])
    assert (out / "rate.png").is_file() and (out / "crop0_rate.png").is_file()
    assert "| **mean** |" in (out / "summary.md").read_text()
    # A second run measures nothing new and gives the same table; a new
    # target measures that point alone.
    again = run_compare([str(p) for p in paths], psnr=[30, 33, 36, 39], out=str(out), workers=0)
    assert again.measured == 0 and list(map(repr, again.points)) == list(map(repr, first.points))
    more = run_compare([str(paths[0])], psnr=[30, 33, 36, 39, 40], out=str(out), workers=0)
    assert more.measured == 1
