// Endpoint identifiers: equality, hashing, text forms and the reader of text
// forms. The reader follows C scanf conventions (numbers may have leading
// blanks, a hexadecimal number may have a 0x prefix) on any input stream.
#include "mepid.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <new>
#include <random>

#include "comm_errors.h"

// Reads id texts from a stream one character at a time. It also enforces the
// limit on an id's keyword: the text between an opening bracket and the first
// ':' after it is at most 143 characters.
class MepidScanner {
 public:
  static constexpr int max_keyword = 143;

  explicit MepidScanner(std::istream& in) : _in(in) {}

  int peek() { return _in.peek(); }
  int get() {
    const int c = _in.get();
    if (c == std::char_traits<char>::eof()) return c;
    // The keyword is open while _keyword_len is 0 or more. Each character except ':' adds one, so
    // 143 pass and the 144th sets the overflow mark, which stays set for the rest of the scan;
    // scan_kind tests it after reading an id.
    if (_keyword_len >= 0) {
      if (c == ':')
        _keyword_len = -1;
      else if (++_keyword_len > max_keyword)
        _keyword_overflow = true;
    }
    return c;
  }
  // Starts a keyword right after '[' unless an enclosing one is still open
  // (the enclosing one is the longer of the two).
  void open_keyword() {
    if (_keyword_len < 0) _keyword_len = 0;
  }
  bool keyword_overflow() const { return _keyword_overflow; }

  // Matches `s` exactly; stops at the first character that differs.
  bool literal(const char* s) {
    for (; *s; ++s) {
      // peek() gives 0 to 255 or the end-of-file value, so the cast lets bytes above 127 match and
      // the end of input match nothing. Characters matched before a difference stay consumed.
      if (peek() != static_cast<unsigned char>(*s)) return false;
      get();
    }
    return true;
  }
  // "%lx" into 32 bits: blanks, an optional 0x, hexadecimal digits.
  bool hex32(uint32_t& v) {
    skip_blanks();
    if (peek() == '+') get();
    uint64_t n = 0;
    int digits = 0;
    if (peek() == '0') {
      get();
      ++digits;
      if (peek() == 'x' || peek() == 'X') {
        get();
        // After a prefix the leading 0 no longer counts as a digit: "0" reads as 0, "0x" alone
        // fails, and "0x1F" gives 31 from two digits.
        digits = 0;
      }
    }
    while (std::isxdigit(peek())) {
      const int c = get();
      n = n * 16 + (std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
      // Tested after each digit, so n is at most 0xFFFFFFFF before the next multiplication and
      // cannot overflow 64 bits however long the text is.
      if (n > 0xFFFFFFFFu) return false;
      ++digits;
    }
    v = static_cast<uint32_t>(n);
    return digits > 0;
  }
  // "%d" into [lo, hi].
  bool dec(int64_t& v, int64_t lo, int64_t hi) {
    skip_blanks();
    bool neg = false;
    if (peek() == '+' || peek() == '-') neg = get() == '-';
    int64_t n = 0;
    int digits = 0;
    while (std::isdigit(peek())) {
      n = n * 10 + (get() - '0');
      // This cap lies above UINT32_MAX, the largest bound passed by the callers here. It stops a
      // long run of digits before n can overflow; the exact range is tested at the end.
      if (n > (int64_t{1} << 33)) return false;
      ++digits;
    }
    v = neg ? -n : n;
    return digits > 0 && v >= lo && v <= hi;
  }

 private:
  void skip_blanks() {
    while (std::isspace(peek())) get();
  }

  std::istream& _in;
  int _keyword_len = -1;
  bool _keyword_overflow = false;
};

std::ostream& operator<<(std::ostream& o, const Mepid& id) {
  id.print(o);
  return o;
}

std::ostream& operator<<(std::ostream& o, const MepidSpec& id) {
  id.print(o);
  return o;
}

// ---- reading text ----

w_rc_t Mepid::scan(std::istream& in, Mepid*& out) {
  MepidScanner s(in);
  return scan_nested(s, out, 1);
}

w_rc_t Mepid::scan_nested(MepidScanner& in, Mepid*& out, int depth) {
  return scan_kind(in, out, depth, '\0');
}

// Reads one id; `only` names the one kind's first letter accepted, or is 0.
w_rc_t Mepid::scan_kind(MepidScanner& in, Mepid*& out, int depth, char only) {
  out = nullptr;
  if (in.peek() != '[') return RC(ocommUNREADABLE);
  in.get();
  in.open_keyword();
  const int c = in.peek();
  if (c == ':' || c == std::char_traits<char>::eof()) return RC(ocommUNREADABLE);
  // The opening bracket is consumed by now, so after a refusal the stream no longer stands at the
  // start of the id.
  if (only != '\0' && c != only) return RC(ocommUNREADABLE);

  Mepid* id = nullptr;
  if (c == 'l' || c == 't') {
    uint32_t a = 0;
    int64_t b = 0;
    const bool local = c == 'l';
    // The && chain reads the parts in text order and stops at the first mismatch. A local serial
    // may be negative and wraps in the cast below: -1 becomes 4294967295.
    const bool ok = local ? in.literal("local:") && in.hex32(a) && in.literal(":") &&
                                in.dec(b, INT32_MIN, UINT32_MAX) && in.literal("]")
                          : in.literal("tcp:") && in.hex32(a) && in.literal(":") &&
                                in.dec(b, 0, UINT16_MAX) && in.literal("]");
    if (!ok || in.keyword_overflow()) return RC(ocommUNREADABLE);
    if (local)
      id = new (std::nothrow) LocalMepid(a, static_cast<uint32_t>(b));
    else
      id = new (std::nothrow) TcpMepid(a, static_cast<uint16_t>(b));
    if (id == nullptr) return RC(fcOUTOFMEMORY);
  } else if (c == 's') {
    // The limit applies to specs alone: at depth 9 a TCP or local id is still read, but a spec is
    // refused before scan_body recurses again.
    if (depth > max_nesting) return RC(ocommUNREADABLE);
    // On an error scan_body has already deleted its partial spec, so returning at once leaves
    // nothing to free.
    W_DO(MepidSpec::scan_body(in, id, depth));
    if (in.keyword_overflow()) {
      delete id;
      return RC(ocommUNREADABLE);
    }
  } else {
    return RC(ocommUNREADABLE);
  }
  out = id;
  return RCOK;
}

// Reads a spec after its opening bracket: "spec(n)", n members, "]".
w_rc_t MepidSpec::scan_body(MepidScanner& in, Mepid*& out, int depth) {
  out = nullptr;
  int64_t n = 0;
  if (!in.literal("spec(") || !in.dec(n, 0, max_text_members) || !in.literal(")"))
    return RC(ocommUNREADABLE);
  // Leaves four places beyond the announced members for later calls of add: a text with 2 members
  // gives max() 6.
  MepidSpec* spec = new (std::nothrow) MepidSpec(static_cast<uint32_t>(n) + 4);
  // The constructor leaves max() at 0 when its array cannot be allocated; this comparison is how
  // that failure is noticed.
  if (spec == nullptr || spec->max() < n + 4) {
    delete spec;
    return RC(fcOUTOFMEMORY);
  }
  // Ownership is set before the first member is read, so that each `delete spec` below also frees
  // the members added so far.
  spec->setMine(true);
  for (int64_t i = 0; i < n; ++i) {
    Mepid* member = nullptr;
    w_rc_t rc = scan_nested(in, member, depth + 1);
    if (rc.is_error()) {
      delete spec;
      return rc;
    }
    spec->add(member);  // room for n + 4 was made above
  }
  if (!in.literal("]")) {
    delete spec;
    return RC(ocommUNREADABLE);
  }
  out = spec;
  return RCOK;
}

// The kind readers accept only their own kind's text.
w_rc_t TcpMepid::scan(std::istream& in, Mepid*& out) {
  MepidScanner s(in);
  return scan_kind(s, out, 1, 't');
}

w_rc_t LocalMepid::scan(std::istream& in, Mepid*& out) {
  MepidScanner s(in);
  return scan_kind(s, out, 1, 'l');
}

w_rc_t MepidSpec::scan(std::istream& in, Mepid*& out) {
  MepidScanner s(in);
  return scan_kind(s, out, 1, 's');
}

// ---- TCP ids ----

void TcpMepid::set(uint32_t address, uint16_t port) {
  _ip = htonl(address);
  _port = htons(port);
}

void TcpMepid::set(in_addr address, uint16_t port) {
  _ip = address.s_addr;
  _port = htons(port);
}

// Both fields are already in network byte order and are copied unconverted. The address family is
// not looked at.
void TcpMepid::set(const sockaddr_in* sa) {
  _ip = sa->sin_addr.s_addr;
  _port = sa->sin_port;
}

uint32_t TcpMepid::address() const { return ntohl(_ip); }
uint16_t TcpMepid::port() const { return ntohs(_port); }

in_addr TcpMepid::in_address() const {
  in_addr a;
  a.s_addr = _ip;
  return a;
}

void TcpMepid::to_sockaddr(sockaddr_in& sa) const {
  sa = sockaddr_in{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = _ip;
  sa.sin_port = _port;
}

bool TcpMepid::operator<(const TcpMepid& o) const {
  if (address() != o.address()) return address() < o.address();
  return port() < o.port();
}

bool TcpMepid::operator==(const Mepid& x) const {
  const TcpMepid* t = x.isTcp();
  return t != nullptr && t->_ip == _ip && t->_port == _port;
}

void TcpMepid::print(std::ostream& o) const {
  char text[48];
  std::snprintf(text, sizeof text, "[tcp:%#lx:%d]", static_cast<unsigned long>(address()),
                static_cast<int>(port()));
  o << text;
}

// ---- local ids ----

uint32_t LocalMepid::new_handle() {
  // Seeded once from the system's random source, so that handles differ
  // from process to process and from run to run.
  static std::mt19937 numbers{std::random_device{}()};
  // A number may be drawn twice; two ports with equal handles still differ in their serials.
  return static_cast<uint32_t>(numbers());
}

// Every call draws a new handle, and the handle is the id's hash. Calling this on an id already
// entered in the id table would keep lookups from finding it.
void LocalMepid::set(LocalMetaEndpoint* mep, uint32_t serial) {
  _mep = mep;
  _handle = new_handle();
  _serial = serial;
}

// Leaves _mep out, so that an id read from text or the wire, whose mep() is null, equals the id of
// the port it names.
bool LocalMepid::operator==(const Mepid& x) const {
  const LocalMepid* l = x.isLocal();
  return l != nullptr && l->_handle == _handle && l->_serial == _serial;
}

void LocalMepid::print(std::ostream& o) const {
  char text[48];
  std::snprintf(text, sizeof text, "[local:%#x:%u]", _handle, _serial);
  o << text;
}

// ---- specs ----

MepidSpec::MepidSpec(uint32_t max) : list(new (std::nothrow) Mepid*[max]()) {
  // If the allocation failed, _max stays 0 and set and add refuse every id, so the null list is
  // not indexed. The () above starts each place as null.
  if (list != nullptr) _max = max;
}

MepidSpec::~MepidSpec() {
  // Members of a spec that is not marked as owner are left to whoever owns them; the array itself
  // is freed in both cases.
  if (_mine) clean();
  delete[] list;
}

// Null can mean an index past the end or an empty place; only the former prints a message.
Mepid* MepidSpec::get(uint32_t i) const {
  if (i >= _size) {
    std::printf("MepidSpec::get(%u) too big %u items.\n", i, _size);
    return nullptr;
  }
  return list[i];
}

// Replaces the pointer at place i without deleting the former member. Places skipped over stay
// null but count: set(3, id) on an empty spec with enough room makes count() 4, with places 0 to 2
// empty.
w_rc_t MepidSpec::set(uint32_t i, Mepid* id) {
  if (i >= _max) {
    std::fprintf(stderr, "MepidSpec::set(%u) too big %u max!\n", i, _max);
    return RC(ocommTOOSMALL);
  }
  list[i] = id;
  if (_size < i + 1) _size = i + 1;
  return RCOK;
}

w_rc_t MepidSpec::add(Mepid* id) {
  if (_size >= _max) {
    std::fprintf(stderr, "MepidSpec %#lx overflow!\n", reinterpret_cast<unsigned long>(this));
    // The id was not stored, so it remains the caller's to free.
    return RC(ocommTOOSMALL);
  }
  list[_size++] = id;
  return RCOK;
}

// Forgets the members without deleting them, even in an owning spec. Resetting the places to null
// matters because a later set may skip over them.
void MepidSpec::clear() {
  for (uint32_t i = 0; i < _size; ++i) list[i] = nullptr;
  _size = 0;
}

// Deletes the members. The message does not stop the deletion when _mine is false, so a spec of
// borrowed ids must be emptied with clear instead.
void MepidSpec::clean() {
  if (!_mine)
    std::fprintf(stderr, "MepidSpec(%#lx) cleaning unowned spec!\n",
                 reinterpret_cast<unsigned long>(this));
  for (uint32_t i = 0; i < _size; ++i) {
    delete list[i];
    list[i] = nullptr;
  }
  _size = 0;
}

// Returns the first direct member of the kind and does not search nested specs. Asked for SPEC it
// gives a member spec, not this one.
Mepid* MepidSpec::get_type(MepidType t) const {
  for (uint32_t i = 0; i < _size; ++i)
    if (list[i] != nullptr && list[i]->type() == t) return list[i];
  return nullptr;
}

// Order matters: members are compared place by place, and an empty place equals only an empty
// place.
bool MepidSpec::operator==(const Mepid& x) const {
  const MepidSpec* s = x.isSpec();
  if (s == nullptr || s->_size != _size) return false;
  for (uint32_t i = 0; i < _size; ++i) {
    const Mepid* a = list[i];
    const Mepid* b = s->list[i];
    if (a == nullptr || b == nullptr) {
      if (a != b) return false;
    } else if (*a != *b) {
      return false;
    }
  }
  return true;
}

// Writes the form scan_body reads. The count includes empty places, each shown as [], for which
// scan_kind has no case.
void MepidSpec::print(std::ostream& o) const {
  o << "[spec(" << _size << ")";
  for (uint32_t i = 0; i < _size; ++i) {
    if (list[i] != nullptr)
      list[i]->print(o);
    else
      o << "[]";
  }
  o << "]";
}

// ---- node and remote ids ----

w_rc_t NodeMepid::newNodeMepid(Mepid*& out, Mepid& spec) {
  out = nullptr;
  const Mepid* tcp = spec.get_type(IP_TCP);
  if (tcp == nullptr) {
    std::cerr << "NodeMepid():  tcp id missing!" << std::endl;
    return RC(ocommBADREMOTE);
  }
  // The TCP id is copied, so the new id does not depend on `spec` afterwards. Its node stays null
  // until setNode is called.
  out = new (std::nothrow) NodeMepid(*tcp->isTcp(), nullptr);
  return out ? RCOK : RC(fcOUTOFMEMORY);
}

bool NodeMepid::operator==(const Mepid& x) const {
  const NodeMepid* n = x.isNode();
  return n != nullptr && n->_id == _id;
}

void NodeMepid::print(std::ostream& o) const {
  o << "[node:";
  _id.print(o);
  o << "]";
}

w_rc_t RemoteMepid::newRemoteMepid(Mepid*& out, Mepid& spec) {
  out = nullptr;
  const Mepid* tcp = spec.get_type(IP_TCP);
  const Mepid* local = spec.get_type(LOCAL);
  // Both kinds are checked before returning, so that a spec lacking both gets both messages.
  if (tcp == nullptr) std::cerr << "RemoteMepid():  tcp id missing!" << std::endl;
  if (local == nullptr) std::cerr << "RemoteMepid():  local id misssing!" << std::endl;
  if (tcp == nullptr || local == nullptr) return RC(ocommBADREMOTE);
  // Unlike a NodeMepid, the new id points at the members found in `spec`; deleting or cleaning
  // that spec leaves it dangling.
  out = new (std::nothrow) RemoteMepid(*tcp->isTcp(), *local->isLocal());
  return out ? RCOK : RC(fcOUTOFMEMORY);
}

// Compares the ids pointed to, not the pointers, so ids made from two different specs for the same
// port are equal.
bool RemoteMepid::operator==(const Mepid& x) const {
  const RemoteMepid* r = x.isRemote();
  return r != nullptr && *r->_tcp == *_tcp && *r->_local == *_local;
}

void RemoteMepid::print(std::ostream& o) const {
  o << "[remote:";
  _tcp->print(o);
  o << ":";
  _local->print(o);
  o << "]";
}
