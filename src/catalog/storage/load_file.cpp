// Loading text data files into a stored file, tuple by tuple.
#include "storage/load_file.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "data_source.h"
#include "error.h"
#include "save_error.h"
#include "server_stop.h"
#include "tuple.h"

namespace {

// A reader over one data file, with the local stream it may read from.
struct DataFile {
  std::ifstream local;
  AsciiReader reader;
};

int openData(bulk::LoadFile::Files files, const char* name, DataFile& f) {
  if (files == bulk::LoadFile::Files::beneathDataRoot) return f.reader.open(name);
  f.local.open(name, std::ios::binary);
  if (!f.local.is_open()) {
    IntError(tarvCANT_OPEN_INPUT_FILE)
        << "cannot open \"" << name << "\" " << ELoc(__FILE_NAME__, __LINE__);
    return tarvCANT_OPEN_INPUT_FILE;
  }
  auto* source = new tarv_uniform_data_input_t;
  if (int rc = source->open_istream(f.local)) {
    delete source;
    return rc;
  }
  return f.reader.init(source, 1, &AsciiStream::tarv_loadfiles, name);
}

}  // namespace

int bulk::LoadFile::execute(OutputStream& out, unsigned n, PredExpr* schema, int fixedLength,
                            int fileCount, const char** files, const AdtInfo::AttrType* declared) {
  _universe = TarvRectangle();
  std::string warning;
  for (int i = 0; i < fileCount; ++i) {
    DataFile f;
    if (int rc = openData(_files, files[i], f)) {
      if (!warning.empty()) IntError(tarvCANT_OPEN_INPUT_FILE) << warning;
      return traceError(rc, __FILE__, __LINE__);
    }
    if (int rc = f.reader.skip_spaces()) return traceError(rc, __FILE__, __LINE__);
    if (f.reader.eof())
      warning += std::string("WARNING:  File ") + files[i] + " is either missing or empty.\n";
    f.reader.close();
  }
  if (!warning.empty()) {
    IntError(tarvCANT_OPEN_INPUT_FILE) << warning;
    return tarvCANT_OPEN_INPUT_FILE;
  }
  std::vector<AdtInfo::AttrType> types(n);
  for (unsigned i = 0; i < n; ++i)
    types[i] = declared != nullptr ? declared[i] : schema[i].myType();
  Tuple t;
  for (int i = 0; i < fileCount; ++i) {
    DataFile f;
    if (int rc = openData(_files, files[i], f)) return traceError(rc, __FILE__, __LINE__);
    if (int rc = f.reader.skip_spaces()) return traceError(rc, __FILE__, __LINE__);
    while (!f.reader.eof()) {
      // A stop gives a user's load up: its transaction is aborted, so the
      // table holds nothing of it, and the stop waits for no load to its
      // end. The catalog's own loads (its boot) run to their end.
      if (_files == Files::beneathDataRoot && server_stop_requested()) {
        IntError(tarvFAILURE) << "the load was given up: the server is stopping "
                              << ELoc(__FILE_NAME__, __LINE__);
        return tarvFAILURE;
      }
      if (int rc = t.load(static_cast<int32_t>(n), schema, types.data(),
                          static_cast<uint32_t>(fixedLength), f.reader, _universe))
        return traceError(rc, __FILE__, __LINE__);
      if (int rc = out.putTuple(t)) return traceError(rc, __FILE__, __LINE__);
      if (int rc = f.reader.skip_spaces()) return traceError(rc, __FILE__, __LINE__);
    }
  }
  return 0;
}
