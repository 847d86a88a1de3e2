// The bulk load's working step (bulk::LoadFile, apart from the LoadFile
// operator that wraps it for plans; the catalog calls it directly to load
// its relations from their built-in rows), run in the calling thread: the
// tuples of text data files in the load-file layout appended to an output
// stream.
#pragma once

#include "out_stream.h"
#include "pred_expr.h"
#include "tarv_rectangle.h"

namespace bulk {

class LoadFile {
 public:
  // Where data files are opened: beneath the data root (names as a user
  // gives them) or as local paths the server itself wrote or owns (the
  // catalog's load images and cluster description files).
  enum class Files { beneathDataRoot, localPaths };

  explicit LoadFile(Files files = Files::beneathDataRoot) : _files(files) {}

  // Checks every file first (one that cannot be opened returns its error;
  // one of nothing but white space adds "WARNING:  File <name> is either
  // missing or empty." to one warning, reported as error 27 after all were
  // checked); only then reads each file to its end, a tuple at a time, into
  // out. types are the n columns' declared types; null takes them from
  // the schema's values, which is right only while they hold no row (an
  // array's type carries its element count once it holds one).
  // 0 or the first error.
  int execute(OutputStream& out, unsigned n, PredExpr* schema, int fixedLength, int fileCount,
              const char** files, const AdtInfo::AttrType* types = nullptr);
  // The box around every spatial value loaded.
  const TarvRectangle& universe() const { return _universe; }

 private:
  Files _files;
  TarvRectangle _universe;
};

}  // namespace bulk
