/*
 * Keeps a picture as compressed bytes, as a bitmap, or as both, and makes the missing form only
 * when somebody asks for it. A load stores the bytes and parses just the header; AssignTo decodes
 * them on its first call, and CompressedBytes encodes the bitmap when no bytes are held. The byte
 * estimate and the decode both go through PlanFor, so the same target size gives both the same
 * path. That cached plan depends on the layout and the switches, so whatever replaces either must
 * drop it.
 */
#include "imaging/jpeg_image.h"

#include <limits>

#include "imaging/jpeg_codec.h"
#include "imaging/output_file.h"
#include "imaging/picture_decode.h"
#include "imaging/reconstruction.h"
#include "platform/platform.h"
#include "runtime/failures.h"
#include "runtime/messages.h"

namespace bildgroesse {
namespace {

// Byte counts are signed 32-bit: a larger file cannot be held.
constexpr std::size_t kMaxFileBytes = std::numeric_limits<std::int32_t>::max();

// Each constructor copies these two, so a change reaches only the objects built afterwards.
TJPEGSettings default_settings = kDefaultJPEGSettings;
DecodeSwitches default_switches;

}  // namespace

void InitJPEGDefaults(int screen_bits_per_pixel) {
  default_settings = kDefaultJPEGSettings;
  // This also makes DefaultDecodeSettings false for new pictures, because it asks for jf24Bit.
  if (screen_bits_per_pixel <= 8) default_settings.PixelFormat = TJPEGPixelFormat::jf8Bit;
}

void InitDecodeSwitches(const DecodeSwitches& switches) { default_switches = switches; }

TJPEGImage::TJPEGImage()
    : data_(std::make_unique<TJPEGData>()),
      switches_(default_switches),
      settings_(default_settings) {}
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::NewData() {
  // The old holder goes before the new one exists, so two files are never held at once.
  data_.reset();
  data_ = std::make_unique<TJPEGData>();
}

// Leaves settings_ and switches_ alone, so the owner's choices carry over to the next picture.
void TJPEGImage::NewFile() {
  // Nothing of the previous file stays, also when this load fails.
  bitmap_.reset();
  metadata_ = PictureMetadata();
  layout_ = JpegLayout();
  // The request in a plan holds sizes, forms and a settings flag but not the layout, so a new file
  // of the same size could otherwise match the old file's plan.
  plan_.reset();
  planned_width_ = planned_height_ = 0;
  NewData();
}

void TJPEGImage::LoadFromFile(const std::string& file_name) {
  loaded_from_.reset();
  platform::File file = platform::File::OpenForLoad(file_name);
  if (!file.IsOpen())
    RaiseFileFailure<EFOpenError>(file.OutOfHandles(), messages::kCannotOpen, {file_name});
  // Taken before the read: a change during or after it shows in a later state of the name.
  loaded_from_ = file.State();
  const std::uint64_t file_size = loaded_from_ ? loaded_from_->size : file.Size();

  // Comes after the open has succeeded: a file that cannot be opened leaves the previous picture
  // intact, while any later failure finds it gone. It also frees the old bytes before the new
  // buffer is allocated.
  NewFile();
  ByteBuffer bytes;
  // The limit is tested on the 64-bit size, before the cast could cut it where size_t is narrower.
  if (file_size > kMaxFileBytes || !bytes.Resize(static_cast<std::size_t>(file_size))) {
    throw EStreamError(messages::kStreamCannotGrow);
  }
  const std::size_t size = static_cast<std::size_t>(file_size);
  std::size_t done = 0;
  // A read may deliver less than was asked for. If a file of 1000 bytes now ends at 600, the next
  // read gives 0, done stays 600 and the load raises EReadError.
  while (done < size) {
    const std::size_t got = file.Read(bytes.Data() + done, size - done);
    if (got == 0) break;
    done += got;
  }
  if (done < size) throw EReadError(messages::kStreamRead);
  data_->Data = std::move(bytes);
  ParseHeader();
}

void TJPEGImage::LoadFromBytes(ByteBuffer bytes) {
  NewFile();
  data_->Data = std::move(bytes);
  ParseHeader();
}

void TJPEGImage::ParseHeader() {
  if (data_->Data.Size() == 0) return;  // nothing to parse: 0 by 0 pixels, flag unchanged
  // If this throws, the bytes stay held, with a size of 0 by 0 and an empty layout.
  JpegHeader header = ReadJpegHeader(data_->Data.Data(), data_->Data.Size());
  data_->Width = header.width;
  data_->Height = header.height;
  // A later encoding follows the form of the loaded file; a sequential file with several scans
  // sets the flag too.
  settings_.ProgressiveEncoding = header.has_multiple_scans;
  metadata_ = std::move(header.metadata);
  layout_ = std::move(header.layout);
}

void TJPEGImage::SaveToFile(const std::string& file_name) {
  // The file is created before the encoding, so a failed encoding leaves it empty.
  platform::File file = CreateOutputFile(file_name);
  WriteAndClose(file, CompressedBytes());
}

const ByteBuffer& TJPEGImage::CompressedBytes() {
  // An empty buffer is the only sign that an encoding is due. While bytes are held, changed
  // settings have no effect on them.
  if (data_->Data.Size() == 0) Encode();
  return data_->Data;
}

ByteBuffer TJPEGImage::TakeCompressedBytes() {
  CompressedBytes();
  return std::move(data_->Data);
}

void TJPEGImage::Encode() {
  const EncodeSettings settings{settings_.CompressionQuality, settings_.Grayscale,
                                settings_.ProgressiveEncoding};
  if (bitmap_ == nullptr) {
    EncodeJpeg(TBitmap(), settings, metadata_, data_->Data);
    return;
  }
  // A bitmap without area leaves the holder's size as it was.
  if (bitmap_->Width() != 0 && bitmap_->Height() != 0) {
    data_->Width = bitmap_->Width();
    data_->Height = bitmap_->Height();
  }
  EncodeJpeg(*bitmap_, settings, metadata_, data_->Data);
}

// A file 800 pixels wide with Scale 1 reports 800 before it is decoded and 400 afterwards.
int TJPEGImage::Width() const { return bitmap_ != nullptr ? bitmap_->Width() : data_->Width; }
int TJPEGImage::Height() const { return bitmap_ != nullptr ? bitmap_->Height() : data_->Height; }

void TJPEGImage::SetWidth(int) { throw EInvalidGraphicOperation(messages::kJpegSizeFixed); }
void TJPEGImage::SetHeight(int) { throw EInvalidGraphicOperation(messages::kJpegSizeFixed); }

// Smoothing is not tested here; it reaches the decode through DecodeSettings only.
bool TJPEGImage::DefaultDecodeSettings() const {
  return !settings_.Grayscale && settings_.Scale == 0 &&
         settings_.Performance == TJPEGPerformance::jpBestQuality &&
         settings_.PixelFormat == TJPEGPixelFormat::jf24Bit;
}

// Only notes the size. The path is chosen in PlanFor, and the next decode uses the size up.
void TJPEGImage::PlanStretch(int width, int height) {
  planned_width_ = width;
  planned_height_ = height;
}

void TJPEGImage::SetDecodeSwitches(const DecodeSwitches& switches) {
  switches_ = switches;
  // ChooseDecodePath reads the switches directly, while the request records only the forms
  // selected from them, so comparing requests could miss a change.
  plan_.reset();
}

// The reference points into plan_ and holds until a different request or a reset replaces it.
// Although const, the method writes that cache, so concurrent calls on one picture need a lock.
const TJPEGImage::PlannedDecode& TJPEGImage::PlanFor(int width, int height) const {
  DecodeRequest request;
  request.width = data_->Width;
  request.height = data_->Height;
  request.new_width = width;
  request.new_height = height;
  request.default_settings = DefaultDecodeSettings();
  request.forms = SelectForms(switches_);
  if (!plan_ || !(plan_->request == request)) {
    plan_ = PlannedDecode{request, ChooseDecodePath(layout_, request, switches_)};
  }
  return *plan_;
}

std::uint64_t TJPEGImage::DecodeAndStretchBytes(int width, int height) const {
  const PlannedDecode& plan = PlanFor(width, height);
  // The qualified name reaches the free function; unqualified, it would find this member.
  return bildgroesse::DecodeAndStretchBytes(layout_, plan.request, plan.reason);
}

void TJPEGImage::AssignTo(TBitmap& destination) {
  // While a bitmap is held nothing is decoded again, so settings changed after the first decode do
  // not show until the next load.
  if (bitmap_ == nullptr) {
    const PlannedDecode plan = PlanFor(planned_width_, planned_height_);
    // Cleared before the decode can throw, so a planned stretch serves one attempt at most.
    planned_width_ = planned_height_ = 0;
    const DecodeSettings settings{settings_.Grayscale, settings_.Smoothing, settings_.Scale,
                                  settings_.Performance == TJPEGPerformance::jpBestSpeed,
                                  settings_.PixelFormat == TJPEGPixelFormat::jf8Bit};
    DecodePicture(data_->Data.Data(), data_->Data.Size(), plan.request, plan.reason, settings,
                  switches_, bitmap_, last_decode_);
  }
  destination.Assign(*bitmap_);
}

void TJPEGImage::Assign(const TBitmap& source) {
  // With the bytes gone, the next CompressedBytes encodes the new bitmap.
  NewData();
  bitmap_.reset();
  bitmap_ = std::make_unique<TBitmap>();
  bitmap_->Assign(source);
}

}  // namespace bildgroesse
