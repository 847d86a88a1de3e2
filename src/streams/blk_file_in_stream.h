// BlkFileInputStream: a file input stream that also hands its file out a
// block at a time: as many consecutive records as fit under a byte limit,
// pinned in the buffer pool so the caller can read any of them by position
// as often as it likes, released together. The block nested-loops join
// reads its outer relation so.
#pragma once

#include <cstdint>

#include "file_in_stream.h"

// The block rule: a record joins the block while the block's total length
// stays strictly below maxBytes; the first that would reach the limit is
// carried over and begins the next block. A record that reaches the limit
// alone forms a block of its own (never an empty block, which would read as
// the end of the file). Pins are created once, grow 2, 4, 8, ... and are
// reused from block to block.
class BlkFileInputStream : public FileInputStream, public BlkInputStream {
 public:
  // 112 bytes of auxiliary memory are counted per pin slot.
  static constexpr uint32_t kPinSlotBytes = 112;

  BlkFileInputStream() = default;
  // Opens the stream on store; the result of open is not reported.
  explicit BlkFileInputStream(const stid_t& store);
  ~BlkFileInputStream() override;

  // An empty block and two fresh pins, then the file scan; 49 when open.
  int open(const stid_t& store);
  // Unpins nothing: a block still in use is the caller's to free first.
  // Destroys the pins and closes the scan.
  int close() override;

  // 51 when not open; 3 when the scan or a pin fails, 33 when a pin holds
  // no record (the block built so far stays pinned; the caller frees it).
  int getNextBlock(unsigned& count, unsigned maxBytes) override;
  // Tuple i of the current block; 33 when i is not in the block.
  int getTupleUsingIndex(int i, Tuple& t) override;
  // Unpins every record of the current block; 51 when not open.
  int freeBlock() override;

  uint32_t pinCapacity() const { return capacity_; }
  uint32_t auxMemory() const { return auxMem_; }
  // The byte total of the current block.
  uint64_t blockBytes() const { return blockBytes_; }

 private:
  // Pins the record the scan stands on into slot blockTuples, growing the
  // pin array when it is full, and counts it.
  int pinIntoBlock();
  void destroyPins();

  bool carryOver_ = false;
  bool scanEof_ = false;
  pin_i* scanPin_ = nullptr;
  pin_i** pins_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t auxMem_ = 0;
  uint64_t blockBytes_ = 0;
};
