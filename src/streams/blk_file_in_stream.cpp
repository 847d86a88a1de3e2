// BlkFileInputStream: blocks of records pinned in their own pins, built from
// the file scan under a byte limit.
#include "blk_file_in_stream.h"

#include <iostream>

#include "bpthread.h"
#include "statement_stop.h"
#include "stream_errors.h"

BlkFileInputStream::BlkFileInputStream(const stid_t& store) { (void)open(store); }

// The qualified call runs this class's close, so the pins go before the base destructor runs; that
// one then finds the stream closed.
BlkFileInputStream::~BlkFileInputStream() { BlkFileInputStream::close(); }

// Every slot below capacity_ owns a pin, in use or not, so the loop runs to capacity_ and not to
// blockTuples. With the capacity back at 0 a second call deletes nothing.
void BlkFileInputStream::destroyPins() {
  for (uint32_t i = 0; i < capacity_; ++i) delete pins_[i];
  delete[] pins_;
  pins_ = nullptr;
  capacity_ = 0;
  auxMem_ = 0;
  blockTuples = 0;
  blockBytes_ = 0;
}

int BlkFileInputStream::open(const stid_t& store) {
  // The base refuses a stream that is already open, and does so before the pins are touched, so a
  // block in use survives the refused call.
  if (int rc = FileInputStream::open(store)) return STREAM_CALLED(rc);
  destroyPins();
  carryOver_ = false;
  scanEof_ = false;
  scanPin_ = nullptr;
  capacity_ = 2;
  pins_ = new pin_i*[capacity_];
  for (uint32_t i = 0; i < capacity_; ++i) pins_[i] = new pin_i;
  auxMem_ = capacity_ * kPinSlotBytes;
  return 0;
}

int BlkFileInputStream::close() {
  if (!isOpen) return 0;
  destroyPins();
  carryOver_ = false;
  scanPin_ = nullptr;
  return FileInputStream::close();
}

int BlkFileInputStream::pinIntoBlock() {
  if (blockTuples == capacity_) {
    const uint32_t grown = capacity_ == 0 ? 2 : capacity_ * 2;
    pin_i** more = new pin_i*[grown];
    // Only pointers move. The pin objects stay where they are, so the records already in the block
    // remain pinned while the array grows.
    for (uint32_t i = 0; i < capacity_; ++i) more[i] = pins_[i];
    for (uint32_t i = capacity_; i < grown; ++i) more[i] = new pin_i;
    delete[] pins_;
    pins_ = more;
    auxMem_ += (grown - capacity_) * kPinSlotBytes;
    capacity_ = grown;
  }
  pin_i& pin = *pins_[blockTuples];
  // The scan's own pin moves on with the next record, so the record is pinned again by its id in a
  // pin that belongs to the block.
  const w_rc_t rc = pin.pin(scanPin_->rid(), 0, SH);
  if (rc.is_error()) return STREAM_SM_FAILED(rc);
  if (!pin.pinned()) return saveError(tarvRECORD_NOT_PINNED, __FILE_NAME__, __LINE__);
  // Counted only once the pin holds, so a failed slot is never read or released as part of the
  // block.
  blockTuples += 1;
  blockBytes_ += pin.body_size();
  return 0;
}

int BlkFileInputStream::getNextBlock(unsigned& count, unsigned maxBytes) {
  if (!isOpen) return saveError(tarvINSTREAM_NOT_OPEN, __FILE_NAME__, __LINE__);
  // Nothing is unpinned here: the previous block must have gone through freeBlock, or its count is
  // lost.
  blockTuples = 0;
  blockBytes_ = 0;
  count = 0;
  // The scan has not moved since it met this record, so scanPin_ still stands on it.
  if (carryOver_) {
    carryOver_ = false;
    if (int rc = pinIntoBlock()) return rc;
  }
  // The end is remembered between calls: once it is reached, later calls give a count of 0 without
  // asking the scan again.
  while (!scanEof_) {
    if (int rc = statement_check()) {
      count = blockTuples;
      return STREAM_CALLED(rc);
    }
    const w_rc_t rc = scan->next(scanPin_, 0, scanEof_);
    if (rc.is_error()) {
      count = blockTuples;
      return STREAM_SM_FAILED(rc);
    }
    if (scanEof_) break;
    // The first record of a block joins it whatever its length, so that a
    // record at or over the limit is a block of its own.
    if (blockTuples != 0 && blockBytes_ + scanPin_->body_size() >= maxBytes) {
      carryOver_ = true;
      break;
    }
    if (int rc2 = pinIntoBlock()) {
      count = blockTuples;
      return rc2;
    }
  }
  const bpthread_t* me = bpthread_t::me();
  const BaseClientDesc* cd = me == nullptr ? nullptr : me->GetCd();
  if (cd != nullptr && cd->verboseLevel > 2) {
    std::cout << "Max: " << maxBytes << "> Outer Block Size: " << blockBytes_ << " (" << blockTuples
              << " tuples), Aux Mem " << auxMem_ << std::endl;
  }
  count = blockTuples;
  return 0;
}

int BlkFileInputStream::getTupleUsingIndex(int i, Tuple& t) {
  // The sign is tested first, since -1 cast to unsigned would be a huge index.
  if (i < 0 || static_cast<uint32_t>(i) >= blockTuples) {
    return STREAM_REPORT(tarvRECORD_NOT_PINNED, "tuple ", i, " is not in the block of ",
                         blockTuples);
  }
  return STREAM_CALLED(loadTupleData(*pins_[i], t, 0));
}

int BlkFileInputStream::freeBlock() {
  if (!isOpen) return saveError(tarvINSTREAM_NOT_OPEN, __FILE_NAME__, __LINE__);
  int result = 0;
  for (uint32_t i = 0; i < blockTuples; ++i) {
    if (!pins_[i]->pinned()) {
      // Every record of a block stays pinned until here; one that is not
      // is reported, and the others are released all the same.
      if (result == 0) {
        result = STREAM_REPORT(tarvRECORD_NOT_PINNED, "tuple ", i, " of the block lost its pin");
      }
      continue;
    }
    pins_[i]->unpin();
  }
  blockTuples = 0;
  blockBytes_ = 0;
  return result;
}
