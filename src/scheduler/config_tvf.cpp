// The cluster description files the catalog loads when it is first made:
// one row per node into the node file and one per device into the device
// file, in the column order of the catalog's node and device relations,
// written as load files of the text value format.
#include "ascii_writer.h"
#include "config_info.h"
#include "error.h"

// A step that fails records "called " and its place and ends the writer.
#define TVF_STEP(expr)                                     \
  do {                                                     \
    if (const int rc_ = (expr)) {                          \
      Error(rc_) << "called " << ELoc(__FILE__, __LINE__); \
      return rc_;                                          \
    }                                                      \
  } while (0)

namespace {

// The text forms of the values a row holds, as the string, 4-byte integer
// and boolean types write theirs: a text between the scheme's string
// delimiters, a decimal number, true or false between the string
// delimiters. Until the value types are linked here, they are written
// through the writer's own calls, which those types use.
int write_text_value(AsciiWriter& w, const char* text) { return w.write_string(text); }
int write_int4_value(AsciiWriter& w, int32_t v) { return w.write_integer(v); }
int write_bool_value(AsciiWriter& w, bool b) { return w.write_boolean(b); }

// A failure the writer keeps pending instead of returning it (a delimiter
// written without a sink).
int pending(AsciiWriter& w) { return w.error().Code(); }

}  // namespace

int config_node_t::mem2tvf(AsciiWriter& w) const {
  // Every attribute, the last included, is followed by the separator.
  TVF_STEP(w.write_open_tuple_delimiter());
  TVF_STEP(write_text_value(w, name));
  TVF_STEP(w.write_attr_separator());
  TVF_STEP(write_int4_value(w, node_id));
  TVF_STEP(w.write_attr_separator());
  TVF_STEP(write_text_value(w, ipaddr));
  TVF_STEP(w.write_attr_separator());
  TVF_STEP(write_int4_value(w, buf_size));
  TVF_STEP(w.write_attr_separator());
  TVF_STEP(write_int4_value(w, dev_count));
  TVF_STEP(w.write_attr_separator());
  TVF_STEP(write_int4_value(w, log_size));
  TVF_STEP(w.write_attr_separator());
  TVF_STEP(write_text_value(w, log_dir));
  TVF_STEP(w.write_attr_separator());
  TVF_STEP(write_text_value(w, bin_dir));
  TVF_STEP(w.write_attr_separator());
  TVF_STEP(w.write_close_tuple_delimiter());
  TVF_STEP(pending(w));
  return 0;
}

int config_dev_t::mem2tvf(AsciiWriter& w) const {
  // The attributes are separated; none follows the last.
  TVF_STEP(w.write_open_tuple_delimiter());
  TVF_STEP(write_int4_value(w, volid));
  TVF_STEP(w.write_attr_separator());
  TVF_STEP(write_text_value(w, name));
  TVF_STEP(w.write_attr_separator());
  TVF_STEP(write_int4_value(w, size));
  TVF_STEP(w.write_attr_separator());
  TVF_STEP(write_int4_value(w, type));
  TVF_STEP(w.write_attr_separator());
  TVF_STEP(write_int4_value(w, node_id));
  TVF_STEP(w.write_attr_separator());
  TVF_STEP(write_int4_value(w, offset));
  TVF_STEP(w.write_attr_separator());
  TVF_STEP(write_bool_value(w, is_catalog));
  TVF_STEP(w.write_close_tuple_delimiter());
  TVF_STEP(pending(w));
  return 0;
}

namespace {

int write_rows(const config_info_t& c, AsciiWriter& nodes, AsciiWriter& devices) {
  for (int32_t i = 0; c.node_info != nullptr && i < c.num_nodes; ++i) {
    TVF_STEP(c.node_info[i].mem2tvf(nodes));
    for (int32_t k = 0; k < c.device_count(i); ++k) TVF_STEP(c.dev_info[i][k].mem2tvf(devices));
  }
  return 0;
}

}  // namespace

int config_info_t::mem2tvf(const char* node_path, const char* device_path) const {
  AsciiWriter nodes;
  AsciiWriter devices;
  TVF_STEP(nodes.open(node_path));
  if (const int rc = devices.open(device_path)) {
    Error(rc) << "called " << ELoc(__FILE__, __LINE__);
    nodes.close();
    return rc;
  }
  int rc = write_rows(*this, nodes, devices);
  // Both files are closed in every case; a file whose last bytes could not
  // be written is a failure like any other.
  const int node_close = nodes.close();
  const int device_close = devices.close();
  if (rc == 0 && (node_close != 0 || device_close != 0)) {
    rc = node_close != 0 ? node_close : device_close;
    Error(rc) << "called " << ELoc(__FILE__, __LINE__);
  }
  return rc;
}
