// The H.264 header parser: the bit reader's bounds, emulation-prevention removal, sequence
// parameter sets (cropping included) and slice headers, the Annex-B unit splitter, and the sizes,
// profiles and levels of real clips compared with ffprobe's.

#include <gtest/gtest.h>

#include "media/mp4/AnnexB.h"
#include "media/mp4/Bitstream.h"
#include "media/mp4/H264HeaderParser.h"
#include "media/mp4/Mp4TestUtil.h"

namespace samblor {
namespace {

using test::BitWriter;
using test::Bytes;

// ---- bit reader ----

TEST(Bitstream, ReadsExpGolombCodes) {
  struct Case {
    std::vector<int> bits;
    uint32_t value;
  };
  // A code is some zeros, a one and as many further bits; its value is that binary number less
  // one. So 0 0 1 1 1 is 7 - 1 = 6.
  const Case cases[] = {
      {{1}, 0}, {{0, 1, 0}, 1}, {{0, 1, 1}, 2}, {{0, 0, 1, 1, 1}, 6}, {{0, 0, 0, 1, 0, 0, 0}, 7},
  };
  for (const auto& c : cases) {
    BitWriter w;
    for (int b : c.bits) w.u(1, b);
    // The budget is the code's own length, without the padding of the last byte. Zero bits
    // remaining then proves that the reader took the code and nothing more.
    Bitstream bs(w.bytes().data(), w.bytes().size(), c.bits.size());
    EXPECT_EQ(bs.GetUe(), c.value);
    EXPECT_EQ(bs.BitsRemaining(), 0u);
  }
}

TEST(Bitstream, LongCodesCrossByteBoundaries) {
  BitWriter w;
  // The first code takes 63 bits and the next, for -1000, takes 21. The 32-bit value thus starts
  // at bit 84, in the middle of a byte, and spreads over five bytes.
  w.ue(0xFFFFFFFE);  // 31 leading zeros: the longest code there is
  w.se(-1000);
  w.u(32, 0xDEADBEEF);
  w.u(3, 5);
  Bitstream bs(w.bytes().data(), w.bytes().size(), w.bytes().size() * 8);
  EXPECT_EQ(bs.GetUe(), 0xFFFFFFFEu);
  EXPECT_EQ(bs.GetSe(), -1000);
  // The peek must not advance, or the read after it would return different bits.
  EXPECT_EQ(bs.PeekBits(32), 0xDEADBEEFu);
  EXPECT_EQ(bs.GetBits(32), 0xDEADBEEFu);
  EXPECT_EQ(bs.GetBits(3), 5u);
}

TEST(Bitstream, ErrorsInsteadOfReadingPastItsData) {
  const uint8_t one[] = {0xFF};
  const uint8_t zeros[5] = {0, 0, 0, 0, 0};
  const uint8_t allZero[2] = {0, 0};
  // Fails when nothing is thrown as well as when the wrong error is. An exception of another type
  // is not caught here and fails the test through the framework.
  auto expectError = [](auto fn, Bitstream::BitstreamErr_t want) {
    try {
      fn();
      ADD_FAILURE() << "no error";
    } catch (Bitstream::BitstreamErr_t e) {
      EXPECT_EQ(e, want);
    }
  };
  {
    Bitstream bs(one, 1, 8);
    // 33 bits are also more than the 8 there are, so this fixes which error wins: the width limit
    // comes before the check for data.
    expectError([&] { bs.GetBits(33); }, Bitstream::kTooManyBits);
    expectError([&] { bs.GetBits(9); }, Bitstream::kDataExhausted);
    EXPECT_EQ(bs.GetBits(8), 0xFFu);  // a failed read consumes nothing
    expectError([&] { bs.GetBits(1); }, Bitstream::kDataExhausted);
  }
  {
    Bitstream bs(zeros, sizeof zeros, 40);  // 40 zero bits: more than 31 leading zeros
    expectError([&] { bs.GetUe(); }, Bitstream::kTooManyBits);
  }
  {
    // Sixteen zeros run out before the limit of 31 is reached, so the error is exhausted data and
    // not a code that is too long.
    Bitstream bs(allZero, sizeof allZero, 16);  // a code that never ends
    expectError([&] { bs.GetUe(); }, Bitstream::kDataExhausted);
  }
  {
    // The budget, not the buffer, limits the reader: 3 bits of 0xFF.
    Bitstream bs(one, 1, 3);
    EXPECT_EQ(bs.GetBits(3), 7u);
    expectError([&] { bs.GetBits(1); }, Bitstream::kDataExhausted);
  }
  {
    // A budget larger than the bytes given is cut to them.
    Bitstream bs(one, 1, 1000);
    EXPECT_EQ(bs.BitsRemaining(), 8u);
  }
}

TEST(EmulationPrevention, DropsTheThirdByteOfEveryEscape) {
  struct Case {
    Bytes in, out;
  };
  // A 03 is dropped only after two zeros, and dropping it starts the zero count again. In 00 00 03
  // 00 00 03 02 both 03 bytes go, while in 00 00 03 03 the second one follows no zeros and stays.
  // A run of three zeros before the 03 counts too.
  const Case cases[] = {
      {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
      {{0x00, 0x00, 0x03}, {0x00, 0x00}},
      {{0x00, 0x03, 0x01}, {0x00, 0x03, 0x01}},
      {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02}, {0x00, 0x00, 0x00, 0x00, 0x02}},
      {{0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},  // the second 03 is data
      {{0x12, 0x00, 0x00, 0x00, 0x03, 0x7F}, {0x12, 0x00, 0x00, 0x00, 0x7F}},
  };
  for (const auto& c : cases) EXPECT_EQ(H264RemoveEmulationPrevention(c.in.data(), c.in.size()), c.out);
  const uint8_t big[] = {1, 2, 3, 4, 5};
  // This overload writes into the caller's buffer and stops at its capacity: five bytes in, room
  // for three, three returned.
  uint8_t out[3];
  EXPECT_EQ(H264RemoveEmulationPrevention(big, sizeof big, out, sizeof out), 3u);
}

// ---- sequence parameter sets ----

struct SpsCase {
  const char* name;
  uint8_t profile = 66;
  uint8_t constraints = 0;
  uint8_t level = 30;
  uint32_t chroma = 1;  // written only for the high profiles
  bool separatePlanes = false;
  bool scalingLists = false;
  // frame_num is four bits wider than this number: 0 gives 4 bits, 12 gives 16.
  uint32_t log2FrameNumMinus4 = 0;
  uint32_t pocType = 0;
  int32_t offsetForNonRefPic = 0;
  // Counts of 16-sample blocks, less one: 119 gives 120 * 16 = 1920.
  uint32_t widthMbsMinus1 = 0;
  // A unit is 16 lines in a frame-only stream and 32 otherwise: 17 gives 18 * 32 = 576 lines when
  // frameMbsOnly is false.
  uint32_t heightUnitsMinus1 = 0;
  bool frameMbsOnly = true;
  // In crop units, not samples. A unit's size depends on the chroma format and, vertically, on
  // frameMbsOnly.
  uint32_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
  // The sizes the parser must report, before and after cropping. makeSps doesn't read them, so
  // tests that only need the bytes set them to 0.
  uint32_t codedWidth, codedHeight, width, height;
  bool expectEscapes = false;
};

// Writes the fields in the order the standard fixes, without start code, header byte or escapes;
// test::nalUnit adds those. No field is labelled in the stream, so one left out or added shifts
// the reading of everything after it.
Bytes makeSps(const SpsCase& s) {
  BitWriter w;
  w.u(8, s.profile);
  w.u(8, s.constraints);
  w.u(8, s.level);
  w.ue(0);
  // Only these profiles carry the chroma and scaling fields here. For the others the parser has to
  // assume 4:2:0.
  if (s.profile == 100 || s.profile == 110 || s.profile == 122 || s.profile == 244) {
    w.ue(s.chroma);
    if (s.chroma == 3) w.u(1, s.separatePlanes);
    w.ue(0);
    w.ue(0);
    w.u(1, 0);
    w.u(1, s.scalingLists);
    if (s.scalingLists) {
      // 4:4:4 has lists of its own for the two colour planes, which makes twelve instead of eight.
      const int lists = s.chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        w.u(1, 1);
        // The first six lists hold 16 entries and the rest 64. The deltas 8, 0, 1, -1, 0, 1...
        // move the scale from its start of 8 to 16 and then between 16 and 17. It must not reach
        // 0, because that ends a list's deltas early and the remaining ones would be read as other
        // fields.
        for (int j = 0; j < (i < 6 ? 16 : 64); ++j) w.se(j == 0 ? 8 : (j % 3) - 1);
      }
    }
  }
  w.ue(s.log2FrameNumMinus4);
  w.ue(s.pocType);
  // Gives a picture order count of 2 + 4 = 6 bits in the slice headers.
  if (s.pocType == 0) w.ue(2);
  if (s.pocType == 1) {
    w.u(1, 0);
    w.se(s.offsetForNonRefPic);
    w.se(-2);
    // The cycle length, followed by that many offsets. The test checks the length and the last
    // offset, 7, which come out right only if every field before them was read at its proper
    // width.
    w.ue(3);
    w.se(1);
    w.se(-1);
    w.se(7);
  }
  w.ue(1);  // num_ref_frames
  w.u(1, 0);
  w.ue(s.widthMbsMinus1);
  w.ue(s.heightUnitsMinus1);
  w.u(1, s.frameMbsOnly);
  // This flag exists only in streams that allow field coding.
  if (!s.frameMbsOnly) w.u(1, 0);
  w.u(1, 1);  // direct_8x8_inference_flag
  const bool cropped = s.crop[0] || s.crop[1] || s.crop[2] || s.crop[3];
  w.u(1, cropped);
  if (cropped)
    for (uint32_t c : s.crop) w.ue(c);
  w.u(1, 0);  // no VUI
  w.trailing();
  return w.bytes();
}

TEST(H264HeaderParser, SequenceParameterSets) {
  // Cropping in 4:2:0 goes by two samples and two lines: 1088 - 4 * 2 = 1080. Without frame-only
  // coding a vertical unit is four lines, so 576 - 2 * 4 = 568. 4:2:2 halves only the width, so
  // its lines count singly: 720 - 6 = 714. In 4:4:4 and monochrome both directions count singly.
  // In the last case 200 units would take 400 samples off a width of 320, so the full size stands.
  const SpsCase cases[] = {
      {.name = "1080p, whole macroblocks",
       .widthMbsMinus1 = 119, .heightUnitsMinus1 = 67,
       .codedWidth = 1920, .codedHeight = 1088, .width = 1920, .height = 1088},
      {.name = "1080p cropped by 8 lines", .profile = 100, .level = 40,
       .widthMbsMinus1 = 119, .heightUnitsMinus1 = 67, .crop = {0, 0, 0, 4},
       .codedWidth = 1920, .codedHeight = 1088, .width = 1920, .height = 1080},
      {.name = "odd size on all four sides", .profile = 100, .level = 13,
       .widthMbsMinus1 = 21, .heightUnitsMinus1 = 12, .crop = {0, 1, 1, 2},
       .codedWidth = 352, .codedHeight = 208, .width = 350, .height = 202},
      {.name = "interlaced: map units are field pairs, crop in 4 lines", .profile = 77, .level = 30,
       .widthMbsMinus1 = 44, .heightUnitsMinus1 = 17, .frameMbsOnly = false, .crop = {0, 0, 0, 2},
       .codedWidth = 720, .codedHeight = 576, .width = 720, .height = 568},
      {.name = "4:2:2 crops whole lines", .profile = 122, .level = 40, .chroma = 2,
       .widthMbsMinus1 = 79, .heightUnitsMinus1 = 44, .crop = {1, 1, 3, 3},
       .codedWidth = 1280, .codedHeight = 720, .width = 1276, .height = 714},
      {.name = "4:4:4 crops single samples", .profile = 244, .level = 40, .chroma = 3,
       .widthMbsMinus1 = 19, .heightUnitsMinus1 = 14, .crop = {1, 2, 3, 4},
       .codedWidth = 320, .codedHeight = 240, .width = 317, .height = 233},
      {.name = "monochrome", .profile = 100, .level = 30, .chroma = 0,
       .widthMbsMinus1 = 19, .heightUnitsMinus1 = 14, .crop = {0, 3, 0, 5},
       .codedWidth = 320, .codedHeight = 240, .width = 317, .height = 235},
      {.name = "scaling lists skipped", .profile = 100, .level = 31, .scalingLists = true,
       .widthMbsMinus1 = 39, .heightUnitsMinus1 = 29,
       .codedWidth = 640, .codedHeight = 480, .width = 640, .height = 480},
      {.name = "4:4:4 with twelve scaling lists", .profile = 244, .level = 31, .chroma = 3, .scalingLists = true,
       .widthMbsMinus1 = 39, .heightUnitsMinus1 = 29,
       .codedWidth = 640, .codedHeight = 480, .width = 640, .height = 480},
      {.name = "cycle of reference offsets; an escape inside the parsed fields", .level = 30,
       .log2FrameNumMinus4 = 12, .pocType = 1, .offsetForNonRefPic = 1 << 23,
       .widthMbsMinus1 = 21, .heightUnitsMinus1 = 17,
       .codedWidth = 352, .codedHeight = 288, .width = 352, .height = 288, .expectEscapes = true},
      {.name = "cropping larger than the picture is ignored", .level = 30,
       .widthMbsMinus1 = 19, .heightUnitsMinus1 = 14, .crop = {100, 100, 0, 0},
       .codedWidth = 320, .codedHeight = 240, .width = 320, .height = 240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes rbsp = makeSps(c);
    const Bytes unit = test::nalUnit(0x67, rbsp);
    // The offset 1 << 23 is written as 24 zeros, a one and 24 more zeros, which leaves whole zero
    // bytes in the data. The 5 is the four-byte start code and the header byte; anything beyond
    // that is an inserted escape.
    if (c.expectEscapes) {
      ASSERT_GT(unit.size(), rbsp.size() + 5) << "the case must hold an escape";
    }
    // A new parser for each case, so that no value can be left over from the case before.
    H264HeaderParser parser;
    ASSERT_EQ(parser.Parse(unit.data(), unit.size()), 0);
    const H264SeqParams& seq = parser.SeqParams();
    EXPECT_EQ(seq.profile, c.profile);
    EXPECT_EQ(seq.level, c.level);
    EXPECT_EQ(seq.pic_width, c.codedWidth);
    EXPECT_EQ(seq.pic_height, c.codedHeight);
    EXPECT_EQ(seq.display_width, c.width);
    EXPECT_EQ(seq.display_height, c.height);
    EXPECT_EQ(seq.log2_max_frame_num_minus4, c.log2FrameNumMinus4);
    EXPECT_EQ(seq.pic_order_cnt_type, c.pocType);
    if (c.pocType == 1) {
      EXPECT_EQ(seq.offset_for_non_ref_pic, c.offsetForNonRefPic);
      EXPECT_EQ(seq.pic_order_cnt_cycle_length, 3u);
      EXPECT_EQ(seq.offset_for_ref_frame[2], 7);
    }
    // The slice header record also keeps the type of units that are not slices, and is_slice tells
    // the two apart.
    EXPECT_EQ(parser.SliceHeader().nal_unit_type, 7);
    EXPECT_FALSE(parser.SliceHeader().is_slice);
  }
}

TEST(H264HeaderParser, BrokenSpsChangesNothing) {
  H264HeaderParser parser;
  // The 2 makes frame_num six bits wide, and the slice below is written to match.
  const Bytes good = test::nalUnit(0x67, makeSps({.name = "cif", .log2FrameNumMinus4 = 2,
                                                  .widthMbsMinus1 = 21, .heightUnitsMinus1 = 17,
                                                  .codedWidth = 0, .codedHeight = 0, .width = 0, .height = 0}));
  ASSERT_EQ(parser.Parse(good.data(), good.size()), 0);
  const Bytes slice = test::nalUnit(0x41, [] {
    BitWriter w;
    w.ue(0);
    w.ue(0);
    w.ue(0);
    w.u(6, 9);
    w.trailing();
    return w.bytes();
  }());
  ASSERT_EQ(parser.Parse(slice.data(), slice.size()), 0);
  // Proves that the SPS is in force: 9 in six bits is 001001, and a parser still at the default
  // four bits would read 0010, which is 2.
  ASSERT_EQ(parser.SliceHeader().frame_num, 9u);

  // The first cut keeps the start code, the header and the three bytes up to the level: 4 + 1 + 3
  // = 8.
  const Bytes cuts[] = {
      Bytes(good.begin(), good.begin() + 8),   // cut after the level byte
      Bytes(good.begin(), good.end() - 3),     // cut inside the picture size
  };
  for (const auto& cut : cuts) {
    // A refused SPS must leave both records as they were, so the slice parsed before it still
    // shows and later slices are still read with the last good widths.
    EXPECT_EQ(parser.Parse(cut.data(), cut.size()), -1);
    EXPECT_EQ(parser.SliceHeader().nal_unit_type, 1);
    EXPECT_TRUE(parser.SliceHeader().is_slice);
    EXPECT_EQ(parser.SeqParams().pic_width, 352u);
    EXPECT_EQ(parser.SeqParams().log2_max_frame_num_minus4, 2u);
  }
  // Field widths beyond the standard's range are refused rather than read.
  SpsCase wide{.name = "frame_num of 29 bits", .log2FrameNumMinus4 = 25, .widthMbsMinus1 = 1, .heightUnitsMinus1 = 1,
               .codedWidth = 0, .codedHeight = 0, .width = 0, .height = 0};
  // 25 + 4 = 29 bits.
  const Bytes bad = test::nalUnit(0x67, makeSps(wide));
  EXPECT_EQ(parser.Parse(bad.data(), bad.size()), -1);
  // 5001 blocks of 16 are 80016 samples, more than the 16-bit width field of an avc1 entry can
  // hold.
  SpsCase huge{.name = "too wide for avc1", .widthMbsMinus1 = 5000, .heightUnitsMinus1 = 1,
               .codedWidth = 0, .codedHeight = 0, .width = 0, .height = 0};
  const Bytes tooWide = test::nalUnit(0x67, makeSps(huge));
  EXPECT_EQ(parser.Parse(tooWide.data(), tooWide.size()), -1);
}

// ---- unit types and slice headers ----

TEST(H264HeaderParser, UnitTypesAndShortUnits) {
  struct Case {
    const char* name;
    Bytes unit;
    int result;
    uint8_t type;
    bool slice;
  };
  // The type is the low five bits of the header byte: 0x65 gives 5 and 0x41 gives 1. A slice that
  // runs out still leaves its type and is_slice set although the result is -1, so a caller must
  // check the result before using the header.
  const Case cases[] = {
      {"IDR slice, four-byte code", {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0xFF}, 0, 5, true},
      {"non-IDR slice, three-byte code", {0, 0, 1, 0x41, 0x9A, 0x02}, 0, 1, true},
      {"SEI leaves the slice fields", {0, 0, 1, 0x06, 0x05, 0xFF}, 0, 6, false},
      {"start code alone", {0, 0, 0, 1}, -1, 0, false},
      {"three-byte code alone", {0, 0, 1}, -1, 0, false},
      {"no start code", {0x65, 0x88, 0x84, 0x00}, -1, 0, false},
      {"slice whose header runs out", {0, 0, 1, 0x65}, -1, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new parser starts with type 0 and no slice, which is what the units without a header byte
    // must leave.
    H264HeaderParser parser;
    EXPECT_EQ(parser.Parse(c.unit.data(), c.unit.size()), c.result);
    EXPECT_EQ(parser.SliceHeader().nal_unit_type, c.type);
    EXPECT_EQ(parser.SliceHeader().is_slice, c.slice);
  }
}

TEST(H264HeaderParser, SliceHeaderFollowsTheLastSps) {
  // With no SPS read yet: frame_num has 4 bits and, frame_mbs_only being 0, a field flag follows.
  {
    H264HeaderParser parser;
    BitWriter w;
    w.ue(0);      // first_mb_in_slice
    w.ue(7);      // slice_type I
    w.ue(0);      // pps id
    w.u(4, 11);   // frame_num
    w.u(1, 1);    // field_pic_flag
    // Present only because the field flag before it is 1. The idr_pic_id that follows is there
    // because the header 0x65 marks an IDR slice.
    w.u(1, 1);    // bottom_field_flag
    w.ue(3);      // idr_pic_id
    w.u(4, 6);    // pic_order_cnt_lsb (log2 0 + 4 bits)
    w.trailing();
    const Bytes unit = test::nalUnit(0x65, w.bytes());
    ASSERT_EQ(parser.Parse(unit.data(), unit.size()), 0);
    const auto& h = parser.SliceHeader();
    EXPECT_EQ(h.slice_type, 7u);
    EXPECT_EQ(h.frame_num, 11u);
    EXPECT_EQ(h.field_pic_flag, 1);
    EXPECT_EQ(h.bottom_field_flag, 1);
    EXPECT_EQ(h.idr_pic_id, 3u);
    EXPECT_EQ(h.pic_order_cnt_lsb, 6u);
  }
  // A 16-bit frame_num of 0 and a 16-bit POC of 1 make a long zero run that the encoder escapes;
  // the value after the escape must still read as 1.
  {
    H264HeaderParser parser;
    // Only log2FrameNumMinus4 is used from this case; the SPS below writes its other values
    // directly.
    SpsCase s{.name = "wide fields", .log2FrameNumMinus4 = 12, .widthMbsMinus1 = 19, .heightUnitsMinus1 = 14,
              .codedWidth = 0, .codedHeight = 0, .width = 0, .height = 0};
    BitWriter sps;  // like makeSps, but with a 16-bit POC
    sps.u(8, 66); sps.u(8, 0); sps.u(8, 30); sps.ue(0);
    // Order count type 0 with 12 + 4 = 16 bits. makeSps writes a fixed 2 there, hence the SPS by
    // hand.
    sps.ue(s.log2FrameNumMinus4); sps.ue(0); sps.ue(12);
    sps.ue(1); sps.u(1, 0); sps.ue(19); sps.ue(14); sps.u(1, 1); sps.u(1, 1); sps.u(1, 0); sps.u(1, 0);
    sps.trailing();
    // A three-byte start code here and a four-byte one for the slice, so Parse meets both with the
    // same parser.
    const Bytes spsUnit = test::nalUnit(0x67, sps.bytes(), false);
    ASSERT_EQ(parser.Parse(spsUnit.data(), spsUnit.size()), 0);
    BitWriter w;
    w.ue(0); w.ue(0); w.ue(0);
    // The three one-bit codes and these fields make the bytes E0 00 00 00 30, which are escaped to
    // E0 00 00 03 00 30. If the 03 were left in, the order count would read as 24 instead of 1.
    w.u(16, 0);  // frame_num
    w.u(16, 1);  // pic_order_cnt_lsb
    w.trailing();
    const Bytes unit = test::nalUnit(0x41, w.bytes());
    ASSERT_GT(unit.size(), w.bytes().size() + 5);  // the slice holds an escape
    ASSERT_EQ(parser.Parse(unit.data(), unit.size()), 0);
    EXPECT_EQ(parser.SliceHeader().frame_num, 0u);
    EXPECT_EQ(parser.SliceHeader().pic_order_cnt_lsb, 1u);
  }
}

// ---- Annex-B units ----

TEST(AnnexB, SplitsAtBothStartCodeForms) {
  struct Case {
    const char* name;
    Bytes data;
    std::vector<Bytes> units;
  };
  // A unit keeps its own start code, and one zero directly before 00 00 01 belongs to that code.
  // Further zeros belong to no unit: of the five between 7 and the next 1, three form the code and
  // two are dropped. Two codes in a row enclose an empty unit, which is neither passed on nor
  // counted.
  const Case cases[] = {
      {"four then three bytes",
       {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 4, 5},
       {{0, 0, 0, 1, 0x67, 1, 2}, {0, 0, 1, 0x68, 3}, {0, 0, 1, 0x65, 4, 5}}},
      {"three then four bytes",
       {0, 0, 1, 0x06, 9, 0, 0, 0, 1, 0x41, 7},
       {{0, 0, 1, 0x06, 9}, {0, 0, 0, 1, 0x41, 7}}},
      {"trailing zeros belong to no unit",
       {0, 0, 0, 1, 0x41, 7, 0, 0, 0, 0, 0, 1, 0x41, 8, 0, 0},
       {{0, 0, 0, 1, 0x41, 7}, {0, 0, 0, 1, 0x41, 8}}},
      {"bytes before the first code and empty units are skipped",
       {9, 9, 0, 0, 1, 0, 0, 1, 0x09, 0xF0},
       {{0, 0, 1, 0x09, 0xF0}}},
      {"a short unit at the very end is its own unit",
       {0, 0, 0, 1, 0x41, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 1, 0x0B},
       {{0, 0, 0, 1, 0x41, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 1, 0x0B}}},
      {"no start code", {1, 2, 3, 4, 5, 6}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> units;
    const size_t n = ForEachAnnexBUnit(c.data.data(), c.data.size(),
                                       [&](const uint8_t* u, size_t len) { units.emplace_back(u, u + len); });
    EXPECT_EQ(n, c.units.size());
    EXPECT_EQ(units, c.units);
  }
}

// ---- real clips against ffprobe ----

TEST(H264HeaderParser, AgreesWithFfprobeOnRealClips) {
  if (!test::haveTool("ffprobe")) GTEST_SKIP() << "ffprobe missing";
  const char* clips[] = {"h264_320x240_3byte.h264", "h264_640x480_main.h264", "h264_640x480_4byte.h264",
                         "h264_1280x720.h264", "h264_1920x1080.h264", "h264_350x202_crop.h264"};
  // ffprobe prints names where the parser keeps the number from the stream. Both Baseline names
  // map to 66, as they differ only in a constraint flag.
  const std::map<std::string, int> profiles = {
      {"Baseline", 66}, {"Constrained Baseline", 66}, {"Main", 77}, {"High", 100}};
  int checked = 0;
  for (const char* name : clips) {
    SCOPED_TRACE(name);
    const std::string path = test::fixture(name);
    // A missing clip is passed over by itself; the test is skipped as a whole only if none was
    // there to check.
    if (path.empty()) continue;
    const Bytes clip = test::readFile(path);
    H264HeaderParser parser;
    bool found = false;
    // The first 4096 bytes are enough to reach the SPS, so the rest of the clip isn't scanned.
    ForEachAnnexBUnit(clip.data(), std::min<size_t>(clip.size(), 4096), [&](const uint8_t* u, size_t len) {
      // Units arrive with either start code form, so the header byte has to be located first.
      // After the first SPS that parses the rest are ignored; one that fails leaves `found` false
      // and the next is tried.
      if (found || (u[H264HeaderParser::StartCodeLength(u, len)] & 0x1F) != 7) return;
      found = parser.Parse(u, len) == 0;
    });
    ASSERT_TRUE(found);
    auto probe = test::ffprobe(path, "width,height,coded_width,coded_height,profile,level");
    const H264SeqParams& seq = parser.SeqParams();
    // ffprobe's values are text. A key it didn't print reads as an empty string and fails the
    // comparison.
    EXPECT_EQ(std::to_string(seq.display_width), probe["width"]);
    EXPECT_EQ(std::to_string(seq.display_height), probe["height"]);
    EXPECT_EQ(std::to_string(seq.level), probe["level"]);
    // Stops with the unknown name in the message, before at() below would throw for it.
    ASSERT_TRUE(profiles.count(probe["profile"])) << probe["profile"];
    EXPECT_EQ(seq.profile, profiles.at(probe["profile"]));
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no fixtures (run scripts/fixtures.sh)";
}

}  // namespace
}  // namespace samblor
