#pragma once
// Reads just enough of an H.264 NAL unit for recording: its type; for slices the first header
// fields (frame_num above all, which tells where one picture ends); for sequence parameter sets
// the fields slice headers depend on and the picture size, cropping included. The last results
// persist from one unit to the next.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace samblor {

struct H264SliceHeader {
  bool is_slice = false;
  uint8_t nal_unit_type = 0;
  uint32_t slice_type = 0;
  uint8_t field_pic_flag = 0;
  uint8_t bottom_field_flag = 0;
  uint32_t frame_num = 0;
  uint32_t idr_pic_id = 0;
  uint32_t pic_order_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 0;
  int32_t delta_pic_order_cnt[2] = {0, 0};
};

struct H264SeqParams {
  uint8_t profile = 0;
  uint8_t constraint_flags = 0;
  uint8_t level = 0;
  uint32_t chroma_format_idc = 0;
  uint8_t residual_colour_transform_flag = 0;  // separate_colour_plane_flag in today's terms
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint8_t qpprime_y_zero_transform_bypass_flag = 0;
  uint8_t seq_scaling_matrix_present_flag = 0;
  uint32_t log2_max_frame_num_minus4 = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  uint32_t pic_order_cnt_type = 0;
  uint8_t pic_order_present_flag = 0;  // a picture parameter set field; never read here, stays 0
  uint8_t delta_pic_order_always_zero_flag = 0;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  uint32_t pic_order_cnt_cycle_length = 0;
  int16_t offset_for_ref_frame[256] = {};
  uint32_t pic_width = 0;   // coded size, whole macroblocks
  uint32_t pic_height = 0;
  uint8_t frame_mbs_only_flag = 0;
  uint8_t frame_cropping_flag = 0;
  uint32_t frame_crop_left_offset = 0;
  uint32_t frame_crop_right_offset = 0;
  uint32_t frame_crop_top_offset = 0;
  uint32_t frame_crop_bottom_offset = 0;
  uint32_t display_width = 0;  // the coded size less the cropping: what a player shows
  uint32_t display_height = 0;
};

// Copies a NAL unit's bytes to `out` without their emulation-prevention bytes (the 03 of every
// 00 00 03), stopping once `maxOut` bytes are out; returns the number copied.
size_t H264RemoveEmulationPrevention(const uint8_t* in, size_t length, uint8_t* out, size_t maxOut);
std::vector<uint8_t> H264RemoveEmulationPrevention(const uint8_t* in, size_t length);

class H264HeaderParser {
 public:
  H264HeaderParser() = default;
  void Reset();

  // The unit begins with its start code (00 00 01 or 00 00 00 01). 0, or -1 when it is shorter
  // than a start code and header byte, has no start code, or its header cannot be read.
  int Parse(const uint8_t* unit, size_t length);
  // `unit` begins with its start code; the fields read before a failure keep their new values.
  static int ParseSliceHeader(const uint8_t* unit, size_t length, const H264SeqParams& seq, H264SliceHeader& slice);
  // Parses an SPS payload (the bytes after the NAL header, escaped) into `seq`; all or nothing.
  static int ParseSeqParams(const uint8_t* payload, size_t length, H264SeqParams& seq);

  const H264SliceHeader& SliceHeader() const { return fSliceHeader; }
  const H264SeqParams& SeqParams() const { return fSeqParams; }

  // Length of the start code at the head of `unit`: 3, 4, or 0 when there is none.
  static size_t StartCodeLength(const uint8_t* unit, size_t length);

 private:
  H264SliceHeader fSliceHeader;
  H264SeqParams fSeqParams;
};

}  // namespace samblor
