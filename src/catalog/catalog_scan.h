// The index stream of the catalog's lookups: an indexed file stream that
// lets go of each record's page pin as soon as the tuple is copied out, so
// that no page stays pinned between two reads (the tuple's bytes stay valid
// in the stream's buffer until the next read).
#pragma once

#include "indexed_file_stream.h"

class IndexedFileStreamUnpin : public IndexedFileStream {
 public:
  IndexedFileStreamUnpin() = default;
  ~IndexedFileStreamUnpin() override = default;

  int getNextTuple(Tuple& t, bool& eof) override;
  // Whether a record is pinned by the stream (false after every read).
  bool holdsPin() const { return recordPin.pinned(); }
};
