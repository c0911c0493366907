/*
 * Builds the H.264 parameter sets as one byte run: the manager clears its bit writer, appends the
 * SPS, then the PPS, and copies the result out. Bits gather in a 32-bit word that reaches the
 * buffer when full, or at flush. The syntax carries no field lengths, so a reader finds a field
 * only through the exact order and width of those before it.
 */
#include "media/h264_stream_header.h"

#include <cstring>

namespace {
constexpr uint32_t kStartCode = 0x00000001;
constexpr uint32_t kSpsNalHeader = 0x67;  // nal_ref_idc 3, type 7
constexpr uint32_t kPpsNalHeader = 0x68;  // nal_ref_idc 3, type 8
constexpr uint32_t kProfileBaseline = 66;
constexpr uint32_t kLevel30 = 30;
constexpr int kMacroblock = 16;
constexpr int kSizeLimit = 65536;
}  // namespace

c_h264_bitstream::c_h264_bitstream() : buffer_(new uint8_t[kBufferBytes]()) {}

c_h264_bitstream::~c_h264_bitstream() {
    delete[] buffer_;
}

void c_h264_bitstream::reset() {
    std::memset(buffer_, 0, kBufferBytes);
    word_index_ = 0;
    word_ = 0;
    bits_used_ = 0;
}

void c_h264_bitstream::store_word() {
    const int at = word_index_ * 4;
    buffer_[at] = static_cast<uint8_t>(word_ >> 24);
    buffer_[at + 1] = static_cast<uint8_t>(word_ >> 16);
    buffer_[at + 2] = static_cast<uint8_t>(word_ >> 8);
    buffer_[at + 3] = static_cast<uint8_t>(word_);
}

void c_h264_bitstream::put_bits(int n, uint32_t value) {
    if (n < 1 || n > 32) return;
    if (word_index_ >= kBufferBytes / 4) return;
    if (n < 32) value &= (1u << n) - 1;
    // A value that does not fit is split, high bits first. With 30 bits used, the 5-bit value
    // 10110 puts 10 into the last two places and 110 at the top of the next word.
    while (n > 0) {
        const int room = 32 - bits_used_;
        const int take = n < room ? n : room;
        // A full 32-bit take has its own branch because shifting a 32-bit value by 32 is
        // undefined.
        const uint32_t part = take == 32 ? value : (value >> (n - take)) & ((1u << take) - 1);
        word_ |= take == 32 ? part : part << (room - take);
        bits_used_ += take;
        n -= take;
        if (bits_used_ == 32) {
            store_word();
            ++word_index_;
            word_ = 0;
            bits_used_ = 0;
            if (word_index_ >= kBufferBytes / 4) return;
        }
    }
}

void c_h264_bitstream::put_ue(uint32_t value) {
    // Adding 1 in 64 bits keeps the largest value from wrapping to 0. For 5 the code is 6, binary
    // 110, sent behind two zeros as 00110.
    const uint64_t code = static_cast<uint64_t>(value) + 1;
    int bits = 0;
    while ((code >> bits) > 1) ++bits;
    if (bits > 0) put_bits(bits, 0);
    // The value part is bits + 1 wide: up to 33 bits for the largest value.
    if (bits + 1 > 32) {
        put_bits(1, static_cast<uint32_t>(code >> 32));
        put_bits(32, static_cast<uint32_t>(code));
    } else {
        put_bits(bits + 1, static_cast<uint32_t>(code));
    }
}

void c_h264_bitstream::put_se(int32_t value) {
    const int64_t v = value;
    // Positive values map to odd numbers, the rest to even ones: 1, -1, 2 become 1, 2, 3.
    put_ue(static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

void c_h264_bitstream::put_trailing_bits() {
    put_bits(1, 1);
    // The outer modulo turns a pad of 8 into 0 when the position is already aligned.
    const int pad = (8 - bits_used_ % 8) % 8;
    if (pad > 0) put_bits(pad, 0);
}

void c_h264_bitstream::flush(uint8_t* out, int* length) {
    // Counts full bytes only, so bits past the last byte boundary are lost unless
    // put_trailing_bits came first.
    int n = word_index_ * 4 + bits_used_ / 8;
    if (bits_used_ > 0 && word_index_ < kBufferBytes / 4) store_word();
    if (n > kBufferBytes) n = kBufferBytes;
    std::memcpy(out, buffer_, n);
    *length = n;
}

bool c_h264_stream_header_manager::write_headers(int width, int height, uint8_t* out, int* length) {
    *length = 0;
    if (width < kMacroblock || height < kMacroblock || width >= kSizeLimit ||
        height >= kSizeLimit) {
        return false;
    }
    bits_.reset();
    write_sps(width, height);
    write_pps();
    bits_.flush(out, length);
    return true;
}

void c_h264_stream_header_manager::write_sps(int width, int height) {
    bits_.put_bits(32, kStartCode);
    bits_.put_bits(8, kSpsNalHeader);
    bits_.put_bits(8, kProfileBaseline);
    bits_.put_bits(4, 0);  // constraint_set0..3
    bits_.put_bits(4, 0);  // reserved_zero_4bits
    bits_.put_bits(8, kLevel30);
    bits_.put_ue(0);       // seq_parameter_set_id
    // Makes frame_num 5 + 4 = 9 bits wide; pic_order_cnt_lsb below gets 10. Slice headers are
    // parsed with these widths, so they must match the recorded stream.
    bits_.put_ue(5);       // log2_max_frame_num_minus4
    bits_.put_ue(0);       // pic_order_cnt_type
    bits_.put_ue(6);       // log2_max_pic_order_cnt_lsb_minus4
    bits_.put_ue(1);       // num_ref_frames
    bits_.put_bits(1, 0);  // gaps_in_frame_num_value_allowed_flag
    // Sizes are sent in macroblocks minus one: a height of 1080 gives 67 - 1 = 66, which means
    // 1072 lines. The minimum size checked in write_headers keeps this from going negative.
    bits_.put_ue(static_cast<uint32_t>(width / kMacroblock - 1));
    bits_.put_ue(static_cast<uint32_t>(height / kMacroblock - 1));
    bits_.put_bits(1, 1);  // frame_mbs_only_flag
    bits_.put_bits(1, 1);  // direct_8x8_inference_flag
    bits_.put_bits(1, 0);  // frame_cropping_flag
    bits_.put_bits(1, 0);  // vui_parameters_present_flag
    bits_.put_trailing_bits();
}

void c_h264_stream_header_manager::write_pps() {
    bits_.put_bits(32, kStartCode);
    bits_.put_bits(8, kPpsNalHeader);
    bits_.put_ue(0);       // pic_parameter_set_id
    // Must equal the id sent in write_sps, as this is how the PPS names its SPS.
    bits_.put_ue(0);       // seq_parameter_set_id
    bits_.put_bits(1, 0);  // entropy_coding_mode_flag: CAVLC
    bits_.put_bits(1, 0);  // bottom_field_pic_order_in_frame_present_flag
    bits_.put_ue(0);       // num_slice_groups_minus1
    bits_.put_ue(0);       // num_ref_idx_l0_default_active_minus1
    bits_.put_ue(0);       // num_ref_idx_l1_default_active_minus1
    bits_.put_bits(1, 0);  // weighted_pred_flag
    bits_.put_bits(2, 0);  // weighted_bipred_idc
    bits_.put_se(0);       // pic_init_qp_minus26
    bits_.put_se(0);       // pic_init_qs_minus26
    bits_.put_se(2);       // chroma_qp_index_offset
    bits_.put_bits(1, 0);  // deblocking_filter_control_present_flag
    bits_.put_bits(1, 1);  // constrained_intra_pred_flag
    bits_.put_bits(1, 0);  // redundant_pic_cnt_present_flag
    bits_.put_trailing_bits();
}
