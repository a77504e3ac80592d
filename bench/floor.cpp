// The floor of the tool's job: for every *.jpg of a folder, read the file, decode it at full
// size with the tool's parameters row by row, keep only the rows and columns the target needs,
// encode the target with the tool's parameters and what the picture keeps of its markers (the
// EXIF orientation and an RGB profile, by the tool's rules), and write it. No bitmap objects,
// no raster of the whole picture: what is left is what libjpeg itself needs. Its outputs must
// be byte-identical to the tool's (the benchmark checks that).
//
// Usage: floor <input folder> <output folder> <h|b> <size> <base name>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "app/directory_scan.h"
#include "app/target_size.h"
#include "imaging/picture_metadata.h"
#include "imaging/stretch.h"

namespace {

// libjpeg sees just the pub part. It must stay the first member, so that Fail can turn the codec's
// err pointer back into the whole struct.
struct Errors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
// libjpeg requires that error_exit does not return. The jump lands in the setjmp of DecodeAndPick
// or Encode, whichever is running, and the program ends there with code 3.
[[noreturn]] void Fail(j_common_ptr codec) {
  std::longjmp(reinterpret_cast<Errors*>(codec->err)->jump, 1);
}
void Quiet(j_common_ptr, int) {}

std::vector<unsigned char> ReadWhole(const std::string& path) {
  std::vector<unsigned char> bytes;
  const int fd = ::open(path.c_str(), O_RDONLY);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) std::exit(2);
  bytes.resize(static_cast<std::size_t>(status.st_size));
  if (::read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(2);
  ::close(fd);
  return bytes;
}

// Decodes `bytes` and returns the target raster (4 bytes per pixel, blue, green, red, unused).
std::vector<unsigned char> DecodeAndPick(const std::vector<unsigned char>& bytes, char tag,
                                         const char* size_text, int& new_width, int& new_height,
                                         bool& progressive,
                                         bildgroesse::PictureMetadata& metadata) {
  jpeg_decompress_struct codec{};
  Errors errors{};
  codec.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = Fail;
  errors.pub.emit_message = Quiet;
  if (setjmp(errors.jump) != 0) std::exit(3);
  jpeg_create_decompress(&codec);
  jpeg_mem_src(&codec, bytes.data(), bytes.size());
  // Markers are kept only if asked for before jpeg_read_header. 0xFFFF exceeds the longest
  // possible marker payload, so nothing is cut off.
  jpeg_save_markers(&codec, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&codec, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&codec, TRUE);
  // Also true for a sequential file with several scans, so such a picture is encoded as
  // progressive too.
  progressive = jpeg_has_multiple_scans(&codec);
  // APP1 can carry other data than EXIF, so the search goes on to the first EXIF payload and
  // ignores later ones.
  for (jpeg_saved_marker_ptr m = codec.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && bildgroesse::IsExifPayload(m->data, m->data_length)) {
      metadata.orientation = bildgroesse::ExifOrientation(m->data, m->data_length);
      break;
    }
  }
  JOCTET* profile = nullptr;
  unsigned profile_size = 0;
  // out_color_space still holds the library's default here, JCS_RGB for the usual three-component
  // picture, so this test has to come before JCS_EXT_BGR is set. The profile comes from malloc and
  // stays null if there is none.
  if (codec.out_color_space == JCS_RGB && jpeg_read_icc_profile(&codec, &profile, &profile_size) &&
      bildgroesse::IsRgbProfile(profile, profile_size)) {
    metadata.icc_profile.assign(profile, profile + profile_size);
  }
  std::free(profile);
  const bool gray = codec.out_color_space == JCS_GRAYSCALE;
  if (!gray) codec.out_color_space = JCS_EXT_BGR;
  if (gray) {
    // A grey picture is decoded to palette indices, at most 236 of them, so its row bytes are not
    // grey levels until looked up in codec.colormap.
    codec.quantize_colors = TRUE;
    codec.desired_number_of_colors = 236;
  }
  codec.dct_method = JDCT_FLOAT;
  jpeg_start_decompress(&codec);

  const int width = static_cast<int>(codec.output_width);
  const int height = static_cast<int>(codec.output_height);
  const auto target = bildgroesse::ComputeTargetSize(tag, size_text, width, height);
  new_width = target.NewWidth;
  new_height = target.NewHeight;
  std::vector<unsigned char> out(static_cast<std::size_t>(new_width) * new_height * 4);
  std::vector<unsigned> columns(static_cast<std::size_t>(new_width));
  const int pixel = gray ? 1 : 3;
  // Byte offsets into a source row, worked out once for all rows: source column 5 becomes offset
  // 15 in colour and 5 in grey.
  for (int x = 0; x < new_width; ++x) {
    columns[x] = static_cast<unsigned>(bildgroesse::SourceIndexOf(x, new_width, width) * pixel);
  }
  std::vector<unsigned char> rows(static_cast<std::size_t>(width) * pixel *
                                  codec.rec_outbuf_height);
  int next_target_row = 0;
  while (codec.output_scanline < codec.output_height) {
    JSAMPROW pointers[16];
    for (int i = 0; i < codec.rec_outbuf_height; ++i)
      pointers[i] = rows.data() + static_cast<std::size_t>(width) * pixel * i;
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    const int first = static_cast<int>(codec.output_scanline);
    const int got =
        static_cast<int>(jpeg_read_scanlines(&codec, pointers, codec.rec_outbuf_height));
    // Fills the target rows whose source row is in the buffer. With first 8 and got 2, source row
    // 9 is copied from pointers[1], while source row 10 breaks and waits for the next read. When
    // enlarging, several target rows share a source row; when reducing, unwanted rows are decoded
    // and dropped. This relies on SourceIndexOf not decreasing as the target row grows.
    while (next_target_row < new_height) {
      const int source_row = bildgroesse::SourceIndexOf(next_target_row, new_height, height);
      if (source_row >= first + got) break;
      const unsigned char* from = pointers[source_row - first];
      unsigned char* to = out.data() + static_cast<std::size_t>(next_target_row) * new_width * 4;
      for (int x = 0; x < new_width; ++x, to += 4) {
        const unsigned char* p = from + columns[x];
        if (gray) {
          const int i = p[0];
          to[0] = codec.colormap[0][i];
          to[1] = codec.colormap[0][i];
          to[2] = codec.colormap[0][i];
        } else {
          to[0] = p[0];
          to[1] = p[1];
          to[2] = p[2];
        }
        to[3] = 0;
      }
      ++next_target_row;
    }
  }
  // Allowed only once all rows are read, which is why the loop above goes on to the last row even
  // when the target is already full.
  jpeg_finish_decompress(&codec);
  jpeg_destroy_decompress(&codec);
  return out;
}

std::vector<unsigned char> Encode(const std::vector<unsigned char>& raster, int width, int height,
                                  bool progressive, const bildgroesse::PictureMetadata& metadata) {
  jpeg_compress_struct codec{};
  Errors errors{};
  codec.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = Fail;
  if (setjmp(errors.jump) != 0) std::exit(3);
  jpeg_create_compress(&codec);
  // Null makes jpeg_mem_dest allocate and grow its own buffer. Both variables are valid only after
  // jpeg_finish_compress, and freeing the buffer is left to this function.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&codec, &buffer, &size);
  codec.image_width = static_cast<JDIMENSION>(width);
  codec.image_height = static_cast<JDIMENSION>(height);
  codec.input_components = 4;
  codec.in_color_space = JCS_EXT_BGRX;
  // Derives the JPEG's colour space from in_color_space, so that is set first; the DCT, quality
  // and progression settings follow because this call would reset them. Grey pictures are written
  // with three components too.
  jpeg_set_defaults(&codec);
  codec.dct_method = JDCT_FLOAT;
  jpeg_set_quality(&codec, 90, TRUE);
  if (progressive) jpeg_simple_progression(&codec);
  jpeg_start_compress(&codec, TRUE);
  // Markers have to go between jpeg_start_compress and the first scanline.
  if (metadata.CarriesOrientation()) {
    const auto payload = bildgroesse::OrientationPayload(metadata.orientation);
    jpeg_write_marker(&codec, JPEG_APP0 + 1, payload.data(), payload.size());
  }
  if (!metadata.icc_profile.empty()) {
    jpeg_write_icc_profile(&codec, metadata.icc_profile.data(), metadata.icc_profile.size());
  }
  std::vector<JSAMPROW> rows(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    rows[y] = const_cast<JSAMPROW>(raster.data() + static_cast<std::size_t>(y) * width * 4);
  jpeg_write_scanlines(&codec, rows.data(), static_cast<JDIMENSION>(height));
  jpeg_finish_compress(&codec);
  jpeg_destroy_compress(&codec);
  std::vector<unsigned char> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: floor <input folder> <output folder> <h|b> <size> <base name>\n");
    return 2;
  }
  const std::string input = argv[1], output = argv[2], base = argv[5];
  const char tag = argv[3][0];
  ::mkdir(output.c_str(), 0777);
  int counter = 0;
  for (const std::string& name : bildgroesse::DirectoryScan(input.c_str())) {
    ++counter;
    const std::vector<unsigned char> bytes = ReadWhole(input + "/" + name);
    int width = 0, height = 0;
    bool progressive = false;
    bildgroesse::PictureMetadata metadata;
    const std::vector<unsigned char> raster =
        DecodeAndPick(bytes, tag, argv[4], width, height, progressive, metadata);
    const std::vector<unsigned char> encoded = Encode(raster, width, height, progressive, metadata);
    // The counter follows scan order from 1: with base "foto" the third file becomes foto3.jpg,
    // and with an empty base a.jpg becomes M_a.jpg.
    const std::string out_name =
        base.empty() ? "M_" + name : base + std::to_string(counter) + ".jpg";
    const int fd = ::open((output + "/" + out_name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // A failed or short write ends the run with code 4; outputs already written stay.
    if (fd < 0 ||
        ::write(fd, encoded.data(), encoded.size()) != static_cast<ssize_t>(encoded.size()))
      return 4;
    ::close(fd);
  }
  return 0;
}
