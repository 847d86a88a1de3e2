// The monitor messages (layouts in qv_monitor.h) and the join tree of a
// query's plan text.
#include "qv_monitor.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "qv_comm.h"
#include "w_error.h"
#include "w_rc.h"

namespace {

int32_t bounded(int32_t count, int32_t most) { return std::clamp(count, int32_t{0}, most); }

void emit_name(QV_MonitorOut& w, const char (&field)[MonitorEventQuery::kNameSize]) {
  w.Text(field, MonitorEventQuery::NameLength(field));
}

void emit_text(QV_MonitorOut& w, const std::string& s) {
  // A text ends at its first NUL on the wire, whatever the string holds.
  w.Text(s.c_str(), static_cast<uint32_t>(strnlen(s.c_str(), s.size())));
}

}  // namespace

// ---- the common part of 35 to 37

QV_MonitorBody_t::~QV_MonitorBody_t() {
  delete[] data;
  if (!dontFree) delete event;
}

uint32_t QV_MonitorBody_t::Measure() const {
  QV_MonitorOut counter;
  if (event == nullptr || !Emit(counter)) return 0;
  // A body too long for one fragment is not sent (Linearize refuses it);
  // the length only needs to stay recognisably too long.
  return static_cast<uint32_t>(std::min<uint64_t>(counter.Size(), UINT32_MAX));
}

int QV_MonitorBody_t::Linearize() {
  delete[] data;
  data = nullptr;
  const uint32_t len = dataLen;
  if (len == 0 || event == nullptr || len > QV_MaxFragmentBody(GetPktType())) return 0;
  char* buf = new (std::nothrow) char[len];
  if (buf == nullptr) return 0;
  QV_MonitorOut out(buf, len);
  if (!Emit(out) || !out.ok() || out.Size() != len) {
    delete[] buf;
    return 0;
  }
  data = buf;
  return 1;
}

// ---- 35

void QV_PrepareMonitorQuery(MonitorEventQuery* q) {
  if (q == nullptr) return;
  if (!q->parsed) {
    planmsg_t* p = new (std::nothrow) planmsg_t(q);
    if (p == nullptr) W_FATAL(fcOUTOFMEMORY);
    q->parsed = true;
    delete p;
  }
  getMonitorSchema_Action(q);
}

bool QV_EmitMonitorBody(const MonitorEventQuery& q, QV_MonitorOut& w) {
  w.Int(q.clientId);
  w.Int(q.queryId);
  emit_name(w, q.dbName);
  const int32_t joins = bounded(q.numJoins, MonitorEventQuery::kMaxJoins);
  w.Int(joins);
  for (int32_t i = 0; i < joins; ++i) emit_name(w, q.joinNames[i]);
  const int32_t rels = bounded(q.numRels, MonitorEventQuery::kMaxRels);
  w.Int(rels);
  for (int32_t i = 0; i < rels; ++i) {
    emit_name(w, q.relNames[i]);
    const int32_t attrs = bounded(q.numAttrs[i], MonitorEventQuery::kMaxAttrs);
    w.Int(attrs);
    for (int32_t k = 0; k < attrs; ++k) {
      emit_name(w, q.attrs[i][k].name);
      w.Int(q.attrs[i][k].type);
    }
  }
  const int32_t pairs = bounded(q.numPairs, MonitorEventQuery::kMaxPairs);
  w.Int(pairs);
  for (int32_t i = 0; i < 2 * pairs; ++i) w.Int(q.treePairs[i]);
  if (q.queryText.has_value())
    emit_text(w, *q.queryText);
  else
    w.Text("", 0);
  return true;
}

// ---- 36

bool QV_EmitMonitorBody(const MonitorEventOpTree& t, QV_MonitorOut& w) {
  // Counts travel as 32-bit numbers: a tree beyond them is not sent.
  if (t.rows.size() > INT32_MAX) return false;
  w.Int(t.clientId);
  w.Int(t.queryId);
  w.Int(static_cast<int32_t>(t.rows.size()));
  for (const auto& row : t.rows) {
    if (row.size() > INT32_MAX) return false;
    w.Int(static_cast<int32_t>(row.size()));
    for (const MonitorOperator& op : row) {
      w.Int(op.code);
      w.Int(op.phase);
      emit_text(w, op.input1);
      emit_text(w, op.input2);
      w.Int(op.numNodes);
      w.Bytes(op.nodes, MonitorOperator::kNodeFieldSize);
    }
  }
  return true;
}

// ---- 37

bool QV_EmitMonitorBody(const MonitorEventOpGroup& g, QV_MonitorOut& w) {
  w.Int(g.clientId);
  w.Int(g.queryId);
  w.Int(g.group);
  return true;
}

// ---- 38

int QV_Integer_t::Linearize() {
  delete[] data;
  data = nullptr;
  if (dataLen != kBodySize) return 0;
  char* buf = new (std::nothrow) char[kBodySize];
  if (buf == nullptr) return 0;
  QV_BodyWriter w(buf, kBodySize, QV_myEndianType);
  w.Put(value);
  data = buf;
  return 1;
}

// ---- the join tree

namespace {

// Copies a word into a name buffer, cut at the buffer with its NUL.
void set_name(char (&field)[planmsg_t::kNameSize], const std::string& word) {
  const size_t n = std::min(word.size(), size_t{planmsg_t::kNameSize - 1});
  std::memcpy(field, word.data(), n);
  field[n] = '\0';
}

// The word as a name buffer holds it.
std::string as_name(const std::string& word) { return word.substr(0, planmsg_t::kNameSize - 1); }

bool is_word_break(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

planmsg_t::planmsg_t(MonitorEventQuery* e) {
  head = NewNode(0, 0);
  if (e == nullptr || !e->planText.has_value()) return;
  const std::string& text = *e->planText;

  size_t from = 0;
  for (;;) {
    const size_t at = text.find("join", from);
    if (at == std::string::npos) break;
    size_t start = at;
    while (start > 0 && !is_word_break(text[start - 1])) --start;
    if (!TakeJoin(text, start)) break;
    // The next search starts 30 characters after the join's first word, and
    // always past this "join", so that a long first word is not taken again.
    from = std::max(std::min(start + 30, text.size()), at + 4);
  }

  print();

  e->numRels = relations.count;
  e->numJoins = joins.count;
  e->numPairs = std::min(treeLen / 2, int32_t{MonitorEventQuery::kMaxPairs});
  for (int32_t i = 0; i < relations.count; ++i)
    std::memcpy(e->relNames[i], relations.names[i], kNameSize);
  for (int32_t i = 0; i < joins.count; ++i) std::memcpy(e->joinNames[i], joins.names[i], kNameSize);
  std::copy(tree, tree + 2 * e->numPairs, e->treePairs);
}

planmsg_t::~planmsg_t() {
  for (ptnode_t* n : nodes_) delete n;
}

planmsg_t::ptnode_t* planmsg_t::NewNode(int32_t kind, int32_t id) {
  auto* n = new (std::nothrow) ptnode_t{kind, id, nullptr, nullptr};
  if (n == nullptr) W_FATAL(fcOUTOFMEMORY);
  nodes_.push_back(n);
  return n;
}

bool planmsg_t::TakeJoin(const std::string& text, size_t start) {
  // The first six words from start, split at blanks as strtok would.
  std::string words[6];
  size_t p = start;
  for (std::string& word : words) {
    while (p < text.size() && text[p] == ' ') ++p;
    if (p == text.size()) return false;
    const size_t end = std::min(text.find(' ', p), text.size());
    word = text.substr(p, end - p);
    p = end;
  }
  const std::string output = as_name(words[1]);
  const bool left_is_last = as_name(words[4]) == lastOutput;
  const bool right_is_last = as_name(words[5]) == lastOutput;
  const int32_t new_relations = (left_is_last ? 0 : 1) + (right_is_last ? 0 : 1);
  if (joins.count == joins.capacity || relations.count + new_relations > relations.capacity)
    return false;

  ptnode_t* join = NewNode(2, joins.count);
  set_name(joins.names[joins.count++], words[0]);
  auto input = [&](bool is_last, const std::string& word) {
    if (is_last) return head;
    ptnode_t* leaf = NewNode(1, relations.count);
    set_name(relations.names[relations.count++], word);
    return leaf;
  };
  join->left = input(left_is_last, words[4]);
  join->right = input(right_is_last, words[5]);
  set_name(lastOutput, output);
  head = join;
  return true;
}

void planmsg_t::Append(int32_t label, int32_t id) {
  if (treeLen + 2 > kTreeCapacity) return;
  tree[treeLen++] = label;
  tree[treeLen++] = id;
}

void planmsg_t::_print(ptnode_t* node) {
  // Only the chain of left children is walked: a right child has its pair
  // at its parent. The chain is at most one node per join.
  if (node == nullptr) return;
  if (node == head) {
    nextLabel = 1;
    treeLen = 0;
    if (head->left == nullptr || head->right == nullptr) return;
    Append(1, head->id + 1);
    Append(2, head->left->id + 1);
    Append(3, head->right->id + 1);
    nextLabel = 4;
    _print(head->left);
    return;
  }
  if (node->left != nullptr) Append(nextLabel++, node->left->id + 1);
  if (node->right != nullptr) Append(nextLabel++, node->right->id + 1);
  if (node->left != nullptr) {
    Append(0, 0);
    Append(0, 0);
  }
  _print(node->left);
}
