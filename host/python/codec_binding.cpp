// encode_image and decode_image: the codec over NumPy arrays, the same C++
// code and the same host rules (host/call/codec_request.h) as Octave's
// tilevista_encode and tilevista_decode, so that the same call writes the
// same bytes from both. The GIL is released while the codec works. A refusal
// comes back as the codec's identifier and message, for the package to raise
// as its own exception. Ctrl-C ends an encoding as it ends a module call
// (sigint_forwarding.h).
#include "codec_binding.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "codec_request.h"
#include "sigint_forwarding.h"
#include "tilevista/codec.h"

namespace py = pybind11;

namespace tilevista_python {
namespace {

using FortranDoubles = py::array_t<double, py::array::f_style | py::array::forcecast>;

// Builds the refusal tuple (None, identifier, message) shared by all three bindings; their
// successful tuples carry a non-None first item, so a caller tells a refusal by that first item.
py::tuple refused(const char* identifier, const std::string& message) {
  return py::make_tuple(py::none(), identifier, message);
}

// Shared by encoding and decoding when the codec throws std::bad_alloc, reported under
// kOutOfMemory.
const char* const kMemoryMessage =
    "out of memory: the image, its coding or its bytes need more memory than the system gives";

// A dictionary matrix's values (column-major) and its columns; an empty
// object leaves them empty.
void readMatrix(const py::object& given, std::vector<double>* values, std::int32_t* columns) {
  // None leaves the vector empty and the column count at its zero default, so the codec goes by
  // the descriptions instead.
  if (given.is_none()) return;
  // forcecast converts any array-like to float64 in Fortran order; ensure gives a null array when
  // conversion fails, which the check turns into a ValueError.
  const FortranDoubles m = FortranDoubles::ensure(given);
  if (!m || m.ndim() != 2) throw py::value_error("a dictionary matrix must be 2-D");
  // The values are copied column-major, the layout CodecDictionary expects; the column count is
  // capped at 2^30 before narrowing to int32 so it cannot wrap, and the codec refuses anything
  // above 4096 atoms anyway.
  values->assign(m.data(), m.data() + m.size());
  *columns = static_cast<std::int32_t>(std::min<py::ssize_t>(m.shape(1), 1 << 30));
}

// See the binding's docstring.
py::tuple encodeImage(const FortranDoubles& pixels, double psnr, double bpp,
                      std::int32_t blockRows, std::int32_t blockCols,
                      const std::string& description, const std::string& descriptionX,
                      const py::object& Dy, const py::object& Dx, std::int32_t bitDepth,
                      std::int32_t threads, bool forwardSigint) {
  // Any other rank is refused here, before any codec work is done.
  if (pixels.ndim() != 2 && pixels.ndim() != 3) {
    throw py::value_error("the image must be rows x cols or rows x cols x channels");
  }
  tilevista::EncodeOptions o;
  o.psnr = psnr;
  o.bpp = bpp;
  o.blockRows = blockRows;
  o.blockCols = blockCols;
  o.dictionary.description = description;
  o.dictionary.descriptionX = descriptionX;
  readMatrix(Dy, &o.dictionary.Dy, &o.dictionary.Ky);
  readMatrix(Dx, &o.dictionary.Dx, &o.dictionary.Kx);
  o.bitDepth = bitDepth;
  o.threads = threads;
  // Each extent is capped at 2^30 before narrowing, so an oversized side stays above 65535 and the
  // codec refuses it with kImage instead of seeing a wrapped value.
  const auto side = [&](int k) {
    return static_cast<std::int32_t>(std::min<py::ssize_t>(pixels.shape(k), 1 << 30));
  };
  // A 2-D array is a single grey channel; a third extent other than 1 or 3 is left for the codec
  // to refuse.
  const std::int32_t channels = pixels.ndim() == 3 ? side(2) : 1;
  tilevista::EncodedImage e;
  // A request left from an earlier signal concerns no encoding of ours.
  clearSigint();
  // The forwarding guard exists only when asked for, and only then is the codec's interrupt poll
  // set, so the default call is never interrupted.
  std::optional<SigintForwarding> sigint;
  if (forwardSigint) {
    sigint.emplace();
    o.interrupted = sigintRequested;
  }
  try {
    // The release lives only inside the try block, so the GIL is held again before the handlers
    // below build Python objects.
    py::gil_scoped_release released;
    // The Fortran-order buffer matches the codec's column-major layout: sample (r, c, ch) sits at
    // r + rows * (c + cols * ch).
    e = tilevista::encodeImage(pixels.data(), side(0), side(1), channels, o);
  } catch (const tilevista::CodecError& error) {
    // Forwarding is ended before the pending request is cleared, so the refusal leaves no request
    // behind for a later call.
    sigint.reset();
    clearSigint();
    return refused(error.identifier(), error.what());
  } catch (const std::bad_alloc&) {
    return refused(tilevista::codec_error::kOutOfMemory, kMemoryMessage);
  }
  // Forwarding ends before the flag is read, so the check below sees the final state.
  sigint.reset();
  // Ctrl-C after the last check: the user pressed it all the same.
  if (forwardSigint && sigintRequested()) {
    clearSigint();
    namespace e = tilevista::codec_error;
    return refused(e::kInterrupted, e::kInterruptedMessage);
  }
  py::dict report;
  // The report keys come from codec_request, so they match the names the other host uses.
  for (const auto& field : codec_request::reportFields(e.report)) {
    report[field.first] = field.second;
  }
  // The file's bytes are copied into a Python bytes object.
  return py::make_tuple(py::bytes(reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size()),
                        report);
}

template <typename Sample>
py::array samplesOf(const tilevista::DecodedImage& image) {
  const tilevista::DecodeInfo& i = image.info;
  // The array is allocated in Fortran order, so the flat index k walks the codec's column-major
  // pixels; a grey image still gets a third extent of 1.
  py::array_t<Sample, py::array::f_style> out({py::ssize_t(i.rows), py::ssize_t(i.cols),
                                                py::ssize_t(i.channels)});
  Sample* data = out.mutable_data();
  for (std::size_t k = 0; k < image.pixels.size(); ++k) {
    // Decoded samples are integers within the bit depth, so this narrowing cast keeps each value.
    data[k] = static_cast<Sample>(image.pixels[k]);
  }
  return out;
}

// See the binding's docstring.
py::tuple decodeImage(const py::buffer& data) {
  const py::buffer_info view = data.request();
  // Only byte-sized items in at most one dimension are accepted, so view.size is the file's byte
  // count.
  if (view.itemsize != 1 || view.ndim > 1) {
    throw py::value_error("the file's bytes must be a bytes-like object of single bytes");
  }
  tilevista::DecodedImage image;
  try {
    // A copy: another thread may change a bytearray while the GIL is released.
    const auto* bytes = static_cast<const std::uint8_t*>(view.ptr);
    // The copy is taken while the GIL is still held, before the release on the next line.
    const std::vector<std::uint8_t> copy(bytes, bytes + view.size);
    py::gil_scoped_release released;
    image = tilevista::decodeImage(copy.data(), copy.size());
  } catch (const tilevista::CodecError& error) {
    return refused(error.identifier(), error.what());
  } catch (const std::bad_alloc&) {
    return refused(tilevista::codec_error::kOutOfMemory, kMemoryMessage);
  }
  py::dict info;
  for (const auto& field : codec_request::infoFields(image.info)) info[field.first] = field.second;
  // The dictionary descriptions are added by name; they are empty when the file holds matrices.
  info["dictionary_y"] = image.info.dictionaryY;
  info["dictionary_x"] = image.info.dictionaryX;
  // The choice is made by codec_request::decodesToEightBits: uint8 for bit depths 1 to 8 and
  // uint16 otherwise, per the docstring.
  py::array samples = codec_request::decodesToEightBits(image.info.bitDepth)
                          ? samplesOf<std::uint8_t>(image)
                          : samplesOf<std::uint16_t>(image);
  return py::make_tuple(samples, info);
}

// See the binding's docstring.
py::tuple sampleBitDepth(const std::string& kind, double asked) {
  // Any dtype name other than the three listed falls to kOther.
  const codec_request::SampleClass samples =
      kind == "uint8"     ? codec_request::SampleClass::kUint8
      : kind == "uint16"  ? codec_request::SampleClass::kUint16
      : kind == "float64" ? codec_request::SampleClass::kDouble
                          : codec_request::SampleClass::kOther;
  std::int32_t depth = 0;
  std::string message;
  if (!codec_request::bitDepthFor(samples, asked, &depth, &message)) {
    // An unusable dtype is the image's fault (kImage); a depth refused for a known dtype is an
    // options fault (kOptions).
    return refused(samples == codec_request::SampleClass::kOther
                       ? tilevista::codec_error::kImage
                       : tilevista::codec_error::kOptions,
                   message);
  }
  // Success is a one-element tuple, while a refusal has three items.
  return py::make_tuple(depth);
}

}  // namespace

void bindCodec(py::module_& module) {
  namespace e = tilevista::codec_error;
  py::dict errors;
  for (const char* id : {e::kOptions, e::kImage, e::kBlockSize, e::kDictionary, e::kThreads,
                         e::kTarget, e::kOutOfMemory, e::kInterrupted, e::kMagic, e::kVersion,
                         e::kTruncated, e::kLength, e::kChecksum, e::kImageSize, e::kQuantizer,
                         e::kPayload, e::kBasis, e::kLimits, codec_request::kDictionaryPair,
                         codec_request::kFile, codec_request::kInput}) {
    // Keys drop the 10-character "TILEVISTA:" prefix, so "TILEVISTA:codecMagic" becomes
    // "codecMagic", which maps back to the full identifier.
    errors[py::str(std::string(id).substr(std::string("TILEVISTA:").size()))] = id;
  }
  module.attr("CODEC_ERRORS") = errors;
  module.attr("CODEC_MAX_FILE_BYTES") = codec_request::kMaxFileBytes;
  // forward_sigint defaults to false, so SIGINT forwarding is off unless the caller asks for it.
  module.def("encode_image", &encodeImage, py::arg("pixels"), py::arg("psnr"), py::arg("bpp"),
             py::arg("block_rows"), py::arg("block_cols"), py::arg("description"),
             py::arg("description_x"), py::arg("Dy"), py::arg("Dx"), py::arg("bit_depth"),
             py::arg("threads"), py::arg("forward_sigint") = false,
             R"doc(Encode an image (tilevista/codec.h's encodeImage).

pixels is rows x cols or rows x cols x channels float64 (taken in Fortran
order, the codec's); psnr or bpp the target (0: not set); the block size;
the dictionaries: descriptions ("" for the default), or the matrices Dy and
Dx (None when descriptions are used); bit_depth; threads (0: all);
forward_sigint: Ctrl-C ends the encoding (main thread only).

Returns (bytes, report dict with the names every host gives its fields), or
(None, identifier, message) when the codec refuses.)doc");
  module.def("decode_image", &decodeImage, py::arg("data"),
             R"doc(Decode a file's bytes (tilevista/codec.h's decodeImage).

Returns (samples, info): samples rows x cols x channels uint8 (bit depths 1
to 8) or uint16, Fortran order; info a dict of the header's facts and the
dictionaries' descriptions. Or (None, identifier, message).)doc");
  module.def("sample_bit_depth", &sampleBitDepth, py::arg("kind"), py::arg("asked"),
             R"doc(The bit depth an image of NumPy dtype name `kind` ("uint8",
"uint16", "float64", else refused) is coded with, `asked` (0: none) taken
into account: (depth,), or (None, identifier, message).)doc");
}

}  // namespace tilevista_python
