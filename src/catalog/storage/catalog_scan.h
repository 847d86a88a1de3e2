// The index stream of the catalog's lookups: an indexed file stream that
// lets go of each record's page pin as soon as the tuple is copied out, or,
// read in place, as soon as its reader is done with it, so that no page
// stays pinned between two reads.
#pragma once

#include "indexed_file_stream.h"

class IndexedFileStreamUnpin : public IndexedFileStream {
 public:
  IndexedFileStreamUnpin() = default;
  ~IndexedFileStreamUnpin() override = default;

  int getNextTuple(Tuple& t, bool& eof) override;
  // The next matching tuple with its record left pinned and, when the
  // record lies whole on its page, not copied: t is valid until release,
  // which the caller calls before the next read (at the end t untouched,
  // eof set and nothing pinned). The errors of getNextTuple.
  int getNextTupleInPlace(Tuple& t, bool& eof);
  // Lets go of the pin getNextTupleInPlace left, when there is one.
  void release() {
    if (recordPin.pinned()) recordPin.unpin();
  }
  // Whether a record is pinned by the stream (false after every read).
  bool holdsPin() const { return recordPin.pinned(); }
  // The tuple a lookup on this stream reads its rows into, kept with the
  // stream so that a lookup makes none; the lookup points it at nothing
  // again when it ends.
  Tuple& row() { return _row; }

 private:
  Tuple _row;
};
