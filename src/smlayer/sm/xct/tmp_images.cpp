// The before-images of temporary pages an operation changes, and putting
// them back when it fails.
#include "xct/tmp_images.h"

#include <cstring>

#include "page/page.h"
#include "page/page_env.h"
#include "w_error.h"

void tmp_images_t::open() { ++_depth; }

tmp_images_t::image_t* tmp_images_t::_find(const lpid_t& pid, int level) {
  for (image_t& i : _images) {
    if (i.level == level && i.pid == pid) return &i;
  }
  return nullptr;
}

void tmp_images_t::changing(const page_p& page, bool fresh) {
  if (_depth == 0 || !page.is_fixed()) return;
  // A page being built outside the pool (a work page) is the caller's own.
  if (!page_env::bf || !page_env::bf->is_bf_page(page._pp_ptr(), true)) return;
  const lpid_t pid = page.pid();
  if (_find(pid, _depth)) return;
  image_t i{pid, _depth, nullptr};
  if (!fresh) {
    i.bytes.reset(new uint8_t[page_s::page_sz]);
    std::memcpy(i.bytes.get(), page._pp_ptr(), page_s::page_sz);
  }
  _images.push_back(std::move(i));
}

void tmp_images_t::close(bool restore) {
  w_assert(_depth > 0);
  const int level = _depth--;
  for (image_t& i : _images) {
    if (i.level != level) continue;
    if (restore) {
      if (!i.bytes) continue;
      // The page is fixed again (its latch may be this thread's already)
      // and gets its bytes back; the pool's mark of it moves.
      page_p p;
      smlevel_0::store_flag_t flags = smlevel_0::st_bad;
      W_COERCE(p.fix(i.pid, page_p::t_any_p, LATCH_EX, 0, flags));
      std::memcpy(&p.persistent_part(), i.bytes.get(), page_s::page_sz);
      p.set_dirty();
    } else if (level > 1 && !_find(i.pid, level - 1)) {
      i.level = level - 1;
    }
  }
  std::erase_if(_images, [level](const image_t& i) { return i.level == level; });
}
