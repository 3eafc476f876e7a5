/*
 * Reads the start of H.264 NAL units and keeps what it learned for the units that follow. Parse
 * looks at the unit type: a sequence parameter set replaces fSeqParams, a slice is read into
 * fSliceHeader with the field widths and flags of fSeqParams, and other types leave only their
 * type number. The parameter set must therefore come before the slices that use it. Both header
 * readers strip the emulation-prevention bytes first and turn the bit reader's exceptions into -1.
 */
#include "media/mp4/H264HeaderParser.h"

#include <algorithm>

#include "media/mp4/Bitstream.h"

namespace samblor {

namespace {

// At most this many bytes of a slice are read: the header fields needed here lie well inside.
constexpr size_t kSliceHeaderBytes = 512;
// avc1 stores the picture size in 16 bits.
constexpr uint64_t kMaxPictureSide = 0xFFFF;

// Profiles whose parameter set carries the chroma format, bit depths and scaling lists. In the
// others these fields are absent, and reading them would shift everything after.
bool HasChromaInfo(uint8_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: case 144:
      return true;
    default:
      return false;
  }
}

// The values are not kept; they are read because only decoding tells where the list ends. Once
// next becomes 0, as with a first delta of -8, the stream holds no more deltas for this list and
// the remaining passes read nothing.
void SkipScalingList(Bitstream& bs, int size) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      const int32_t delta = bs.GetSe();
      // The 64-bit sum cannot overflow, and the second modulo brings negative values into 0 to
      // 255: 8 - 10 gives 254.
      next = static_cast<int>(((last + static_cast<int64_t>(delta)) % 256 + 256) % 256);
    }
    if (next != 0) last = next;
  }
}

}  // namespace

size_t H264RemoveEmulationPrevention(const uint8_t* in, size_t length, uint8_t* out, size_t maxOut) {
  size_t written = 0;
  int zeros = 0;
  for (size_t i = 0; i < length && written < maxOut; ++i) {
    const uint8_t b = in[i];
    if (zeros >= 2 && b == 0x03) {
      // The count starts again after a dropped 03, so 00 00 03 00 00 03 comes out as four zero
      // bytes.
      zeros = 0;
      continue;
    }
    out[written++] = b;
    zeros = (b == 0) ? zeros + 1 : 0;
  }
  return written;
}

std::vector<uint8_t> H264RemoveEmulationPrevention(const uint8_t* in, size_t length) {
  // Removal never lengthens the data, so `length` bytes are enough; the vector is then cut to the
  // number written.
  std::vector<uint8_t> out(length);
  out.resize(H264RemoveEmulationPrevention(in, length, out.data(), length));
  return out;
}

void H264HeaderParser::Reset() {
  fSliceHeader = H264SliceHeader{};
  fSeqParams = H264SeqParams{};
}

size_t H264HeaderParser::StartCodeLength(const uint8_t* unit, size_t length) {
  if (!unit || length < 3 || unit[0] != 0 || unit[1] != 0) return 0;
  if (unit[2] == 1) return 3;
  if (length >= 4 && unit[2] == 0 && unit[3] == 1) return 4;
  return 0;
}

int H264HeaderParser::Parse(const uint8_t* unit, size_t length) {
  const size_t sc = StartCodeLength(unit, length);
  if (sc == 0 || length <= sc) return -1;
  const uint8_t type = unit[sc] & 0x1F;
  if (type >= 1 && type <= 5) {
    // Set before the call, because ParseSliceHeader reads idr_pic_id only for type 5.
    fSliceHeader.nal_unit_type = type;
    fSliceHeader.is_slice = true;
    return ParseSliceHeader(unit, length, fSeqParams, fSliceHeader);
  }
  if (type == 7) {
    H264SeqParams seq;
    // A parameter set that cannot be read leaves both the earlier one and the last slice header in
    // force.
    if (ParseSeqParams(unit + sc + 1, length - sc - 1, seq) != 0) return -1;
    fSeqParams = seq;
    fSliceHeader.nal_unit_type = 7;
    fSliceHeader.is_slice = false;
    return 0;
  }
  fSliceHeader.nal_unit_type = type;
  fSliceHeader.is_slice = false;
  return 0;
}

int H264HeaderParser::ParseSeqParams(const uint8_t* payload, size_t length, H264SeqParams& out) {
  const std::vector<uint8_t> rbsp = H264RemoveEmulationPrevention(payload, length);
  Bitstream bs(rbsp.data(), rbsp.size(), static_cast<uint64_t>(rbsp.size()) * 8);
  H264SeqParams seq;
  try {
    seq.profile = static_cast<uint8_t>(bs.GetBits(8));
    seq.constraint_flags = static_cast<uint8_t>(bs.GetBits(8));
    seq.level = static_cast<uint8_t>(bs.GetBits(8));
    bs.GetUe();  // seq_parameter_set_id
    seq.chroma_format_idc = 1;  // 4:2:0 unless the profile says otherwise
    if (HasChromaInfo(seq.profile)) {
      seq.chroma_format_idc = bs.GetUe();
      if (seq.chroma_format_idc > 3) return -1;
      if (seq.chroma_format_idc == 3) seq.residual_colour_transform_flag = static_cast<uint8_t>(bs.GetBits(1));
      seq.bit_depth_luma_minus8 = bs.GetUe();
      seq.bit_depth_chroma_minus8 = bs.GetUe();
      seq.qpprime_y_zero_transform_bypass_flag = static_cast<uint8_t>(bs.GetBits(1));
      seq.seq_scaling_matrix_present_flag = static_cast<uint8_t>(bs.GetBits(1));
      if (seq.seq_scaling_matrix_present_flag) {
        // The first six lists have 16 entries and the rest 64; 4:4:4 has six of the larger kind
        // instead of two.
        const int lists = seq.chroma_format_idc != 3 ? 8 : 12;
        for (int i = 0; i < lists; ++i) {
          if (bs.GetBits(1)) SkipScalingList(bs, i < 6 ? 16 : 64);
        }
      }
    }
    // Ranges that the standard fixes; beyond them a field's width would be nonsense.
    constexpr uint32_t kMaxLog2Minus4 = 12;
    seq.log2_max_frame_num_minus4 = bs.GetUe();
    if (seq.log2_max_frame_num_minus4 > kMaxLog2Minus4) return -1;
    seq.pic_order_cnt_type = bs.GetUe();
    if (seq.pic_order_cnt_type == 1) {
      seq.delta_pic_order_always_zero_flag = static_cast<uint8_t>(bs.GetBits(1));
      seq.offset_for_non_ref_pic = bs.GetSe();
      seq.offset_for_top_to_bottom_field = bs.GetSe();
      seq.pic_order_cnt_cycle_length = bs.GetUe();
      for (uint32_t i = 0; i < seq.pic_order_cnt_cycle_length; ++i) {
        // Entries past the array land in its last element, but are still read to keep the
        // position. A huge count ends with the data, since each value takes at least one bit.
        seq.offset_for_ref_frame[std::min<uint32_t>(i, 255)] = static_cast<int16_t>(bs.GetSe());
      }
    } else if (seq.pic_order_cnt_type == 0) {
      seq.log2_max_pic_order_cnt_lsb_minus4 = bs.GetUe();
      if (seq.log2_max_pic_order_cnt_lsb_minus4 > kMaxLog2Minus4) return -1;
    }
    bs.GetUe();      // num_ref_frames
    bs.GetBits(1);   // gaps_in_frame_num_value_allowed_flag
    // Held in 64 bits so that the multiplications below cannot wrap before the range check.
    const uint64_t widthMbs = static_cast<uint64_t>(bs.GetUe()) + 1;
    const uint64_t mapUnits = static_cast<uint64_t>(bs.GetUe()) + 1;
    seq.frame_mbs_only_flag = static_cast<uint8_t>(bs.GetBits(1));
    const uint64_t width = widthMbs * 16;
    // Map units cover two rows of macroblocks unless frame_mbs_only_flag is 1: 68 units with the
    // flag, or 34 without it, both give 1088 lines.
    const uint64_t height = (2 - seq.frame_mbs_only_flag) * mapUnits * 16;
    if (width > kMaxPictureSide || height > kMaxPictureSide) return -1;
    seq.pic_width = static_cast<uint32_t>(width);
    seq.pic_height = static_cast<uint32_t>(height);

    if (!seq.frame_mbs_only_flag) bs.GetBits(1);  // mb_adaptive_frame_field_flag
    bs.GetBits(1);                                // direct_8x8_inference_flag
    seq.frame_cropping_flag = static_cast<uint8_t>(bs.GetBits(1));
    if (seq.frame_cropping_flag) {
      seq.frame_crop_left_offset = bs.GetUe();
      seq.frame_crop_right_offset = bs.GetUe();
      seq.frame_crop_top_offset = bs.GetUe();
      seq.frame_crop_bottom_offset = bs.GetUe();
    }
  } catch (Bitstream::BitstreamErr_t) {
    return -1;
  }

  // Cropping is counted in chroma samples (and in field pairs for interlaced coding).
  const uint32_t chromaArrayType = seq.residual_colour_transform_flag ? 0 : seq.chroma_format_idc;
  uint64_t unitX = 1;
  uint64_t unitY = 2 - seq.frame_mbs_only_flag;
  // A 4:2:0 cropping unit is 2 columns by 2 lines, or by 4 lines when frame_mbs_only_flag is 0.
  // With frames only, a coded height of 1088 and a bottom offset of 4, cropY is 8 and the display
  // height 1080.
  if (chromaArrayType != 0) {
    unitX = chromaArrayType == 3 ? 1 : 2;
    unitY *= chromaArrayType == 1 ? 2 : 1;
  }
  const uint64_t cropX = unitX * (static_cast<uint64_t>(seq.frame_crop_left_offset) + seq.frame_crop_right_offset);
  const uint64_t cropY = unitY * (static_cast<uint64_t>(seq.frame_crop_top_offset) + seq.frame_crop_bottom_offset);
  seq.display_width = seq.pic_width;
  seq.display_height = seq.pic_height;
  // Cropping that leaves no picture is ignored, as decoders do.
  if (cropX < seq.pic_width && cropY < seq.pic_height) {
    seq.display_width = static_cast<uint32_t>(seq.pic_width - cropX);
    seq.display_height = static_cast<uint32_t>(seq.pic_height - cropY);
  }
  out = seq;
  return 0;
}

int H264HeaderParser::ParseSliceHeader(const uint8_t* unit, size_t length, const H264SeqParams& seq,
                                       H264SliceHeader& slice) {
  const size_t sc = StartCodeLength(unit, length);
  if (sc == 0 || length <= sc) return -1;
  uint8_t rbsp[kSliceHeaderBytes];
  // The limit counts bytes after removal, so the buffer is filled with usable data however many
  // escapes the slice has.
  const size_t n = H264RemoveEmulationPrevention(unit + sc + 1, length - sc - 1, rbsp, sizeof rbsp);
  Bitstream bs(rbsp, n, static_cast<uint64_t>(n) * 8);

  // Cleared because a slice may not carry them. idr_pic_id, pic_order_cnt_lsb and
  // delta_pic_order_cnt_bottom are not cleared: when absent, they keep the value of an earlier
  // slice.
  slice.field_pic_flag = 0;
  slice.bottom_field_flag = 0;
  slice.delta_pic_order_cnt[0] = 0;
  slice.delta_pic_order_cnt[1] = 0;
  try {
    bs.GetUe();  // first_mb_in_slice
    slice.slice_type = bs.GetUe();
    bs.GetUe();  // pic_parameter_set_id
    if (seq.residual_colour_transform_flag) bs.GetBits(2);  // colour_plane_id
    // The width comes from the parameter set: 0 means 4 bits, and 12, the largest value
    // ParseSeqParams accepts, means 16. A wrong width would also misplace every field after this
    // one.
    slice.frame_num = bs.GetBits(seq.log2_max_frame_num_minus4 + 4);
    if (!seq.frame_mbs_only_flag) {
      slice.field_pic_flag = static_cast<uint8_t>(bs.GetBits(1));
      if (slice.field_pic_flag) slice.bottom_field_flag = static_cast<uint8_t>(bs.GetBits(1));
    }
    if (slice.nal_unit_type == 5) slice.idr_pic_id = bs.GetUe();
    if (seq.pic_order_cnt_type == 1) {
      if (!seq.delta_pic_order_always_zero_flag) slice.delta_pic_order_cnt[0] = bs.GetSe();
      if (seq.pic_order_present_flag && !slice.field_pic_flag) slice.delta_pic_order_cnt[1] = bs.GetSe();
    } else if (seq.pic_order_cnt_type == 0) {
      slice.pic_order_cnt_lsb = bs.GetBits(seq.log2_max_pic_order_cnt_lsb_minus4 + 4);
      if (seq.pic_order_present_flag && !slice.field_pic_flag) slice.delta_pic_order_cnt_bottom = bs.GetSe();
    }
  } catch (Bitstream::BitstreamErr_t) {
    return -1;
  }
  return 0;
}

}  // namespace samblor
