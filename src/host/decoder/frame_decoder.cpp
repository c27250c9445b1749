/*
 * Feeds media samples to one libavcodec decoder and turns each frame that comes out into a time, a
 * size and an MD5 of its tightly packed bytes. Open builds the context, and Decode then shapes the
 * bytes as the packet form asks, gathering access units or restoring WavPack headers, before Send
 * passes them on. Send empties the decoder through Receive, which has Describe pack and hash the
 * frame. The running stream hash and the frame format names outlast Close, while the counts and
 * the gathered unit do not. Drain must follow the last sample, or the unit being gathered and the
 * frames held in the decoder stay inside.
 */
#include "host/decoder/frame_decoder.h"

#include <cstring>

#include "host/md5.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

namespace vexa {

namespace {

// Packet times are 100-ns counts.
constexpr AVRational kTimeBase = {1, 10000000};

// The top byte is widened to unsigned before the shift: as an int, a byte of 0x80 or more moved up
// by 24 bits would land in the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The encoder ffmpeg packs a sample format with: the packed form, little-endian.
std::string PcmEncoder(AVSampleFormat format) {
  // Planar formats share the name of their packed twin, since Describe interleaves the planes:
  // fltp and flt both give pcm_f32le.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      return "pcm_u8";
    case AV_SAMPLE_FMT_S16:
      return "pcm_s16le";
    case AV_SAMPLE_FMT_S32:
      return "pcm_s32le";
    case AV_SAMPLE_FMT_S64:
      return "pcm_s64le";
    case AV_SAMPLE_FMT_FLT:
      return "pcm_f32le";
    case AV_SAMPLE_FMT_DBL:
      return "pcm_f64le";
    default:
      return {};
  }
}

}  // namespace

std::vector<uint8_t> WavPackWithHeaders(const uint8_t* data, size_t size, uint16_t version) {
  // Flags of a block that both begins and ends a frame: the frame has no other block, and
  // the block no size field of its own.
  constexpr uint32_t kInitialBlock = 0x800;
  constexpr uint32_t kFinalBlock = 0x1000;
  // The least that can hold a block is 12 bytes: 4 of sample count, then 4 of flags and 4 of CRC.
  if (size < 12) return {};
  const uint32_t samples = Le32(data);
  size_t at = 4;
  std::vector<uint8_t> out;
  // The subtraction cannot wrap, as at never passes size. Fewer than 8 bytes left over at the end
  // are ignored.
  while (size - at >= 8) {
    const uint32_t flags = Le32(data + at);
    const uint32_t crc = Le32(data + at + 4);
    at += 8;
    // A lone block runs to the end of the data, so the loop ends after it; the size read below
    // replaces this for a block of several.
    size_t blockSize = size - at;
    if ((flags & (kInitialBlock | kFinalBlock)) != (kInitialBlock | kFinalBlock)) {
      if (size - at < 4) return {};
      blockSize = Le32(data + at);
      at += 4;
      // A size that reaches past the data discards the blocks already rebuilt too, so the caller
      // never sees half a frame.
      if (blockSize > size - at) return {};
    }
    out.insert(out.end(), {'w', 'v', 'p', 'k'});
    // The size field leaves out the 4-byte tag and itself, 8 of the 32 header bytes. A block with
    // 100 bytes of data gets 124 here and takes up 132 bytes in all.
    PutLe32(out, static_cast<uint32_t>(blockSize + 24));
    out.push_back(static_cast<uint8_t>(version));
    out.push_back(static_cast<uint8_t>(version >> 8));
    out.push_back(0);  // track
    out.push_back(0);  // index
    PutLe32(out, 0);   // total samples: unknown
    PutLe32(out, 0);   // block index
    // The count stands once in front of all the blocks, and each rebuilt header repeats it.
    PutLe32(out, samples);
    PutLe32(out, flags);
    PutLe32(out, crc);
    out.insert(out.end(), data + at, data + at + blockSize);
    at += blockSize;
  }
  return out;
}

FrameDecoder::FrameDecoder() = default;

FrameDecoder::~FrameDecoder() { Close(); }

void FrameDecoder::Close() {
  // The three free functions also set the pointers to null, so IsOpen turns false and a second
  // Close does no harm. The stream hash, the format names and midStream are left as they are.
  avcodec_free_context(&context);
  av_packet_free(&packet);
  av_frame_free(&workFrame);
  pending.clear();
  pendingStart.reset();
  errors = 0;
  packets = 0;
}

DecoderRefusal FrameDecoder::Open(const DecoderSetup& setup) {
  // An object can be opened again: the old context goes first, and the counts start from 0.
  Close();
  decoderSetup = setup;
  const auto id = static_cast<AVCodecID>(setup.codec);
  const AVCodec* codec = avcodec_find_decoder(id);
  if (codec == nullptr) {
    return std::string("libavcodec has no decoder for ") + avcodec_get_name(id);
  }
  context = avcodec_alloc_context3(codec);
  packet = av_packet_alloc();
  workFrame = av_frame_alloc();
  if (context == nullptr || packet == nullptr || workFrame == nullptr) {
    Close();
    return "out of memory";
  }
  // Tells the decoder the unit of pts and duration, which it needs to turn times into sample
  // counts when it trims audio.
  context->pkt_timebase = kTimeBase;
  context->codec_tag = setup.codecTag;
  context->bits_per_coded_sample = setup.bitsPerCodedSample;
  // One thread means no frame threading, which would hold back further frames before the first
  // comes out.
  context->thread_count = 1;
  if (setup.video) {
    context->width = setup.width;
    context->height = setup.height;
  } else {
    context->sample_rate = setup.sampleRate;
    av_channel_layout_default(&context->ch_layout, setup.channels);
    context->block_align = setup.blockAlign;
    context->bit_rate = setup.bitRate;
  }
  if (!setup.extradata.empty()) {
    // libavcodec's bit readers may read beyond the end of the data, so the buffer is longer by the
    // padding, which av_mallocz has zeroed. It must come from the av_malloc family because the
    // context owns it and frees it.
    context->extradata =
        static_cast<uint8_t*>(av_mallocz(setup.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (context->extradata == nullptr) {
      Close();
      return "out of memory";
    }
    std::memcpy(context->extradata, setup.extradata.data(), setup.extradata.size());
    context->extradata_size = static_cast<int>(setup.extradata.size());
  }
  if (const int error = avcodec_open2(context, codec, nullptr); error < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    // Close frees the context, but codec points to libavcodec's static description, so its name
    // can still be used in the message.
    Close();
    return std::string("the ") + codec->name + " decoder does not open: " + text;
  }
  return {};
}

std::string FrameDecoder::CodecName() const { return avcodec_get_name(static_cast<AVCodecID>(decoderSetup.codec)); }

void FrameDecoder::Decode(const uint8_t* data, size_t size, std::optional<int64_t> start,
                          std::optional<int64_t> stop, bool syncPoint, std::vector<DecodedFrame>* frames) {
  if (context == nullptr) return;
  switch (decoderSetup.packetForm) {
    case PacketForm::kAsDelivered:
      Send(std::vector<uint8_t>(data, data + size), start, stop, syncPoint, frames);
      break;
    case PacketForm::kWavPackBlocks: {
      std::vector<uint8_t> blocks = WavPackWithHeaders(data, size, decoderSetup.wavpackVersion);
      if (blocks.empty()) {
        // Send, which counts the other packets, is not reached here, so the failed sample is
        // counted as both a packet and an error.
        ++packets;
        ++errors;
        return;
      }
      Send(blocks, start, stop, syncPoint, frames);
      break;
    }
    case PacketForm::kAvcAccessUnits:
      // A new start time, or none, ends the unit being gathered. With pieces that start at 0, 0
      // and 400000, the first two are joined and go out when the third arrives.
      if (!pending.empty() && (!start || start != pendingStart)) SendPending(frames);
      // The times and the sync flag of a unit are those of its first piece; later pieces add bytes
      // alone.
      if (pending.empty()) {
        pendingStart = start;
        pendingStop = stop;
        pendingSync = syncPoint;
      }
      pending.insert(pending.end(), data, data + size);
      // Without a time nothing could show whether the next piece belongs to this unit, so it is
      // sent at once.
      if (!start) SendPending(frames);
      break;
  }
}

void FrameDecoder::SendPending(std::vector<DecodedFrame>* frames) {
  if (pending.empty()) return;
  std::vector<uint8_t> unit;
  // The swap empties pending and keeps the bytes alive in unit for the length of the call.
  unit.swap(pending);
  Send(unit, pendingStart, pendingStop, pendingSync, frames);
  pendingStart.reset();
}

void FrameDecoder::Send(const std::vector<uint8_t>& bytes, std::optional<int64_t> start,
                        std::optional<int64_t> stop, bool syncPoint, std::vector<DecodedFrame>* frames) {
  ++packets;
  // Allocates the payload with the padding libavcodec asks for and resets the packet's other
  // fields, so the settings below must come after it.
  if (av_new_packet(packet, static_cast<int>(bytes.size())) < 0) {
    ++errors;
    return;
  }
  if (!bytes.empty()) std::memcpy(packet->data, bytes.data(), bytes.size());
  packet->pts = start ? *start : AV_NOPTS_VALUE;
  packet->dts = AV_NOPTS_VALUE;
  // Otherwise the duration stays 0, which libavcodec takes as unknown.
  if (start && stop && *stop > *start) packet->duration = *stop - *start;
  if (syncPoint) packet->flags |= AV_PKT_FLAG_KEY;
  if (midStream) {
    // Skip samples: 32 bits to drop at the start, 32 at the end, two reasons.
    constexpr size_t kSkipSize = 10;
    // An explicit skip of 0 takes the place of the start skip the decoder set for itself when it
    // opened. The flag is cleared below, so one ContinueMidStream call affects one packet.
    if (uint8_t* skip = av_packet_new_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, kSkipSize))
      std::memset(skip, 0, kSkipSize);
    midStream = false;
  }
  const int sent = avcodec_send_packet(context, packet);
  av_packet_unref(packet);
  if (sent < 0) ++errors;
  // Runs even after a failed send, and takes out frames until the decoder wants input. That leaves
  // room for the next packet, so a send is not turned away for a full decoder.
  Receive(frames);
}

void FrameDecoder::Receive(std::vector<DecodedFrame>* frames) {
  for (;;) {
    const int got = avcodec_receive_frame(context, workFrame);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
    if (got < 0) {
      ++errors;
      return;
    }
    // A damaged frame raises the error count but is still described and hashed, so the list of
    // frames has no gap.
    if ((workFrame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || workFrame->decode_error_flags != 0) ++errors;
    frames->push_back(Describe(workFrame));
    av_frame_unref(workFrame);
  }
}

DecodedFrame FrameDecoder::Describe(const AVFrame* frame) {
  DecodedFrame out;
  if (frame->best_effort_timestamp != AV_NOPTS_VALUE) out.time = frame->best_effort_timestamp;
  if (decoderSetup.video) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    // An alignment of 1 drops the padding at the ends of rows. A yuv420p frame of 4x2 gives 8 + 2
    // + 2 = 12 bytes, whatever its linesize.
    const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
    packed.resize(size > 0 ? static_cast<size_t>(size) : 0);
    if (size > 0) {
      av_image_copy_to_buffer(packed.data(), size, frame->data, frame->linesize, format, frame->width,
                              frame->height, 1);
    }
    const char* name = av_get_pix_fmt_name(format);
    frameFormat = name != nullptr ? name : "";
    packedEncoder = "rawvideo";
  } else {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    const int width = av_get_bytes_per_sample(format);
    const size_t count = static_cast<size_t>(frame->nb_samples) * static_cast<size_t>(channels);
    packed.resize(count * static_cast<size_t>(width));
    // Weaves the planes together sample by sample: planes L0 L1 and R0 R1 become L0 R0 L1 R1.
    // extended_data is used because data has room for 8 channel pointers only.
    if (av_sample_fmt_is_planar(format)) {
      uint8_t* to = packed.data();
      for (int i = 0; i < frame->nb_samples; ++i) {
        for (int c = 0; c < channels; ++c) {
          std::memcpy(to, frame->extended_data[c] + static_cast<size_t>(i) * width, width);
          to += width;
        }
      }
    } else if (!packed.empty()) {
      std::memcpy(packed.data(), frame->extended_data[0], packed.size());
    }
    out.samples = frame->nb_samples;
    const char* name = av_get_sample_fmt_name(format);
    frameFormat = name != nullptr ? name : "";
    packedEncoder = PcmEncoder(format);
  }
  out.size = packed.size();
  out.md5 = Md5::HexOf(packed.data(), packed.size());
  // The same bytes go into the hash of the whole stream, so the order of the Describe calls
  // matters.
  stream.Update(packed.data(), packed.size());
  return out;
}

std::string FrameDecoder::StreamMd5() const {
  // Final ends a hash, so it is run on a copy and stream can go on taking frames.
  Md5 copy = stream;
  return Md5::Hex(copy.Final());
}

void FrameDecoder::Drain(std::vector<DecodedFrame>* frames) {
  if (context == nullptr) return;
  // The gathered unit must go in before the null packet, after which the decoder accepts no more
  // input until it is flushed.
  SendPending(frames);
  if (avcodec_send_packet(context, nullptr) >= 0) Receive(frames);
  // Leaves the drained state, so that packets of a new stream are accepted.
  avcodec_flush_buffers(context);
}

void FrameDecoder::Flush() {
  // Unlike Drain, this throws the gathered unit away unsent. Counts and the stream hash stay.
  pending.clear();
  pendingStart.reset();
  if (context != nullptr) avcodec_flush_buffers(context);
}

}  // namespace vexa
