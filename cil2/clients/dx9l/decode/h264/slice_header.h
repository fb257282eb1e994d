#pragma once
// The slice-header parser of short slice entries and the reference lists it
// derives: the picture's reference entries and picture table (built once per
// picture), the initial P and B lists, the finders of the list modification
// and the modification itself. A list entry is a surface index in bits 0-6
// with bit 7 set for a bottom field; 0xFF is no picture.
#include <cstdint>

#include "d3dumddi_dxva.h"

struct H264Decoder;

inline constexpr uint32_t kH264MaxRefEntries = 16;
inline constexpr uint32_t kH264PictureTableEntries = 32;
inline constexpr uint32_t kH264ListEntries = 33;
inline constexpr uint8_t kH264NoPicture = 0xFF;

// One reference frame store as the lists order it.
struct H264RefEntry {
    uint8_t surface;
    uint8_t kind;   // 3 both fields, 1 top, 2 bottom
    uint8_t fields; // bit 0 top present, bit 1 bottom present
    uint8_t longTerm;
    int32_t frameNum, frameNumWrap; // long-term: LongTermFrameIdx in both
    int32_t orderCount;             // the smaller order count of its fields in use
    int32_t picNum;                 // PicNum or LongTermPicNum of the frame
    int32_t fieldPicNum[2];         // top, bottom
    int32_t fieldOrderCount[2];
};

// Picture-table entry flags of the surface word.
enum : uint16_t {
    kH264TableLongTerm = 0x100,
    kH264TableTop = 0x200,
    kH264TableBottom = 0x400,
};
struct H264PictureTableEntry {
    uint8_t used;
    uint16_t surface; // index in bits 0-6, kH264Table* flags
    int32_t topPicNum, bottomPicNum;
};

// The per-picture state the decoder object keeps (its three built flags
// are the decoder's m_ParserListState: the reference state, the P list,
// the B lists).
struct H264ParserState {
    H264RefEntry shortTerm[kH264MaxRefEntries], longTerm[kH264MaxRefEntries];
    uint32_t shortCount, longCount;
    H264PictureTableEntry table[kH264PictureTableEntries];
    uint8_t lists[3][kH264ListEntries]; // P, B list 0, B list 1
    uint32_t counts[3];
};

inline constexpr int32_t kH264SliceRefused = -1;

// Parses one slice header (the data begins after the NAL header byte,
// emulation-prevention bytes removed) and fills the long entry's header
// fields; 0, or kH264SliceRefused for a header outside the standard's
// ranges or past the data, the entry's lists then all 0xFF.
int32_t h264ParseSliceHeader(uint8_t nalHeader, H264Decoder *decoder, const DXVA_PicParams_H264 *params,
                             const uint8_t *data, uint32_t bytes, DXVA_Slice_H264_Long *entry);

// The reference entries and the picture table of the picture.
int32_t h264BuildDpbState(H264ParserState *state, const DXVA_PicParams_H264 *params);
// The initial lists of a P (pList true) or B slice into lists/counts (P:
// lists[0]; B: lists[1], lists[2]).
int32_t h264BuildRefLists(H264ParserState *state, const DXVA_PicParams_H264 *params,
                          uint8_t lists[3][kH264ListEntries], uint32_t counts[3], bool pList);
uint8_t h264FindShortTermPic(int32_t picNum, bool field, const H264PictureTableEntry *table);
uint8_t h264FindLongTermPic(int32_t picNum, bool field, const H264PictureTableEntry *table);

// One modification command of a list.
struct H264ListCommand {
    uint32_t idc;   // 0 subtract, 1 add, 2 long-term
    uint32_t value; // abs_diff_pic_num_minus1 or long_term_pic_num
};
// Applies the commands to list[0 .. *length) (room for 33 entries); the
// length becomes numActiveMinus1 + 1.
void h264ModifyRefList(const DXVA_PicParams_H264 *params, uint8_t *list, uint32_t *length,
                       const H264PictureTableEntry *table, uint32_t numActiveMinus1,
                       const H264ListCommand *commands, uint32_t commandCount);
