// TJPEGImage: one picture held as the bytes of a JPEG file and, on demand, as a decoded
// bitmap; its settings, load and save.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "imaging/bitmap.h"
#include "imaging/decode_path.h"
#include "imaging/picture_metadata.h"
#include "platform/platform.h"
#include "runtime/byte_buffer.h"

namespace bildgroesse {

// The compressed data: the bytes of one JPEG file (possibly none) and the picture's size from
// its frame header. Never edited in place: new data comes in a fresh holder.
struct TJPEGData {
  ByteBuffer Data;
  int Width = 0;
  int Height = 0;
};

enum class TJPEGPerformance { jpBestQuality, jpBestSpeed };
enum class TJPEGPixelFormat { jf24Bit, jf8Bit };

struct TJPEGSettings {
  int CompressionQuality;
  bool Grayscale;
  TJPEGPerformance Performance;
  TJPEGPixelFormat PixelFormat;
  bool ProgressiveEncoding;
  int Scale;  // 0 full size, 1 half, 2 quarter, 3 eighth
  bool Smoothing;
};

// The settings every new image object starts from on a screen of more than 8 bits per pixel.
inline constexpr TJPEGSettings kDefaultJPEGSettings = {
    90, false, TJPEGPerformance::jpBestQuality, TJPEGPixelFormat::jf24Bit, false, 0, true};

// Fixes the defaults for the screen's colour depth, once at start-up before any image object
// exists: a screen of 8 bits per pixel or fewer makes the 8-bit pixel format the default.
void InitJPEGDefaults(int screen_bits_per_pixel);

// Fixes the decode switches every new image object starts from (decode_path.h), once at
// start-up before any image object exists; without it, all are off.
void InitDecodeSwitches(const DecodeSwitches& switches);

// States: empty, loaded (bytes), decoded (bytes and bitmap), assigned (bitmap only), encoded
// (bitmap and its encoding). Width and height are the bitmap's while one is held, else the
// holder's. What the picture keeps of its file's markers (orientation, colour profile) is read
// with the header, kept through the assignment of a bitmap, written by the encoding and
// replaced by the next load.
class TJPEGImage : public TGraphic {
 public:
  TJPEGImage();
  ~TJPEGImage() override;
  TJPEGImage(const TJPEGImage&) = delete;
  TJPEGImage& operator=(const TJPEGImage&) = delete;

  // Replaces the content by the file's bytes, read in one piece, and takes width and height
  // from the frame header; decodes nothing. Sets ProgressiveEncoding when the file has several
  // scans (not for an empty file). Takes the picture's metadata from the header and drops the
  // previous file's. Raises EFOpenError (the file cannot be opened, or is not a regular file;
  // a ResourceShortage too when no handle was left), EStreamError (no memory for the
  // bytes), EReadError (fewer bytes than its size) or EJPEG (header). The file is never written.
  void LoadFromFile(const std::string& file_name);
  // The state of the file the last LoadFromFile opened, as it was before it was read; none
  // when it could not be opened.
  const std::optional<platform::FileState>& LoadedFrom() const { return loaded_from_; }
  // Creates or truncates the file, encodes if no bytes are held, writes the bytes. Raises
  // EFCreateError, EJPEG (encoding), EWriteError (short write or failed close).
  void SaveToFile(const std::string& file_name);

  // Loads from bytes in memory, as LoadFromFile does after reading the file.
  void LoadFromBytes(ByteBuffer bytes);
  // The compressed bytes, encoding the held bitmap first if there are none.
  const ByteBuffer& CompressedBytes();
  // The same bytes handed over to the caller; the object then holds its bitmap without bytes,
  // as after an assignment.
  ByteBuffer TakeCompressedBytes();

  int Width() const;
  int Height() const;
  // The size of a JPEG picture cannot be changed directly: both raise EInvalidGraphicOperation.
  void SetWidth(int width);
  void SetHeight(int height);

  // The next decode serves one stretch of the whole picture onto `width` x `height` and nothing
  // else: it may then reconstruct only the pixels that stretch picks (decode_path.h). The next
  // load forgets it.
  void PlanStretch(int width, int height);
  // Decodes (once, picture_decode.h) and makes `destination` share the decoded raster. Raises
  // what the decode raises; a failed decode leaves its partly filled bitmap held.
  void AssignTo(TBitmap& destination) override;
  // The switches of the next decodes (InitDecodeSwitches gave the first ones).
  void SetDecodeSwitches(const DecodeSwitches& switches);
  // The outcome of the last decode: its path and why, and its entropy decoder.
  const DecodeReport& LastDecode() const { return last_decode_; }
  // How many bytes the picture holds, besides its file, while it is decoded and stretched onto
  // `width` x `height` on the path it takes (DecodeAndStretchBytes); the path is chosen once,
  // here or at the decode, whichever comes first.
  std::uint64_t DecodeAndStretchBytes(int width, int height) const;
  // Drops the compressed data and holds a bitmap sharing `source`'s raster; the metadata stays.
  void Assign(const TBitmap& source);

  TJPEGSettings& Settings() { return settings_; }
  const TJPEGSettings& Settings() const { return settings_; }
  bool HasBitmap() const { return bitmap_ != nullptr; }
  const TBitmap* Bitmap() const { return bitmap_.get(); }
  const TJPEGData& Data() const { return *data_; }
  const PictureMetadata& Metadata() const { return metadata_; }

 private:
  void NewData();
  void NewFile();
  void ParseHeader();
  void Encode();
  bool DefaultDecodeSettings() const;
  // The decode of the whole picture for a stretch onto `width` x `height` and its path: chosen
  // once for the same request.
  struct PlannedDecode {
    DecodeRequest request;
    PathReason reason = PathReason::kNoReduction;
  };
  const PlannedDecode& PlanFor(int width, int height) const;

  std::unique_ptr<TJPEGData> data_;
  std::unique_ptr<TBitmap> bitmap_;
  PictureMetadata metadata_;
  JpegLayout layout_;
  int planned_width_ = 0, planned_height_ = 0;  // no stretch planned while 0
  DecodeSwitches switches_;
  mutable std::optional<PlannedDecode> plan_;
  DecodeReport last_decode_;
  std::optional<platform::FileState> loaded_from_;
  TJPEGSettings settings_;
};

}  // namespace bildgroesse
