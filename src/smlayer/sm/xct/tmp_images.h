// Before-images of pages of temporary stores, kept while an operation of
// several steps runs, so that a failure part-way can put those pages back:
// their changes are never logged, so no rollback reaches them. A
// transaction owns one (xct_t::keep_tmp_images); its thread alone uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/sm_s.h"

class page_p;

class tmp_images_t {
 public:
  // Opens a level; levels nest, one for each operation that may fail.
  void open();
  // Called before each unlogged change of a page of a temporary store
  // while a level is open; the first at this level keeps the page's image.
  // A page a format has just made (fresh) keeps none: the rollback of its
  // allocation frees it.
  void changing(const page_p& page, bool fresh);
  // Closes the innermost level. With restore its pages get their images
  // back; without, each image passes to the level around it unless that
  // level holds one of the page already.
  void close(bool restore);
  int depth() const { return _depth; }

 private:
  struct image_t {
    lpid_t pid;
    int level;
    std::unique_ptr<uint8_t[]> bytes;  // null for a fresh page
  };
  image_t* _find(const lpid_t& pid, int level);

  std::vector<image_t> _images;
  int _depth = 0;
};
