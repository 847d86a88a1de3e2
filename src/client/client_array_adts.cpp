// The array-based wrappers and the value each constructor makes.
#include "client_array_adts.h"

#include <cstdio>
#include <cstdlib>

#include "adt_error.h"
#include "base_array_adt.h"
#include "blob_adt.h"
#include "bool_adt.h"
#include "client_typed_adts.h"
#include "clob_adt.h"
#include "dicom3_adt.h"
#include "error.h"
#include "integer_adt.h"
#include "large_stores.h"
#include "media_adts.h"
#include "n_array_adt.h"
#include "one_d_array_adt.h"
#include "raster24_adt.h"
#include "raster_adt.h"
#include "real_adt.h"
#include "string_adt.h"
#include "text_adt.h"
#include "video_adt.h"

namespace {

// Every value an array wrapper holds is an array value.
baseArrayAdt* array(const ClientBaseAdt& w) { return static_cast<baseArrayAdt*>(w.adtPtr()); }

// The value as the class the typed operation reads, or null when the
// wrapper holds another one: after setAdtPtr a wrapper may hold an array of
// another element type (ARRAYUINT2 and ARRAYINT4 share the unsigned-char
// wrapper), whose elements must not be read as T.
template <typename V>
V* as(const ClientBaseAdt& w) {
  // A cast from a null pointer is null as well, so the callers' single check also covers a wrapper
  // that holds no value. A class derived from V passes.
  return dynamic_cast<V*>(w.adtPtr());
}

// The refusal of a typed operation on a value of another class.
int mismatch(int line) { return adtSaveError(adtARG_MISMATCH, __FILE_NAME__, line); }

// The wrapper's own line after the value's error.
int traced(int rc, int line) {
  // The line number comes from the caller, because __LINE__ used here would name this helper. The
  // code is returned unchanged, so a call can be wrapped directly in a return statement.
  if (rc != 0) Error(rc) << "called " << ELoc(__FILE_NAME__, line);
  return rc;
}

}  // namespace

template <typename T>
ClientNArrayAdt<T>::ClientNArrayAdt() : ClientBaseArrayAdt(new NArrayAdt<T>) {}
template <typename T>
unsigned int ClientNArrayAdt<T>::rank() {
  // Goes through the unchecked cast: nothing is read as T, so an array of another element type
  // answers correctly too. The held value must be an array.
  return array(*this)->rank();
}
template <typename T>
unsigned int ClientNArrayAdt<T>::dimSz(unsigned int d) {
  return array(*this)->dimSz(d);
}
template <typename T>
int ClientNArrayAdt<T>::dumpToFile(char* name) {
  return array(*this)->dumpToFile(name, false);
}

template <typename T>
int ClientNArrayAdt<T>::getVal(unsigned int* index, T& element) const {
  // The element is written through a T reference, so the held array must really have elements of
  // type T. On a mismatch, element keeps its old value.
  NArrayAdt<T>* a = as<NArrayAdt<T>>(*this);
  if (a == nullptr) return mismatch(__LINE__);
  return a->getVal(index, element);
}
template <typename T>
int ClientNArrayAdt<T>::setVal(unsigned int* index, T element) {
  NArrayAdt<T>* a = as<NArrayAdt<T>>(*this);
  if (a == nullptr) return mismatch(__LINE__);
  LargeStoresAdt stores(2);
  stores.setOwnerCachePolicy(1);
  stores.setResultCachePolicy(0, true);
  const int rc = a->setVal(index, element, stores);
  // The result is kept in rc so that the stores are released after a failed write as well as a
  // successful one.
  stores.deallocStores();
  return rc;
}
template <typename T>
int ClientNArrayAdt<T>::average(double& avg) const {
  return array(*this)->array_average(avg);
}
template <typename T>
int ClientNArrayAdt<T>::readHyperslab(unsigned int* start, unsigned int* count, void* buffer,
                                      unsigned int* stride) {
  // T plays no part in this call, so buffer has to be laid out for the elements of the array
  // actually held, which may differ in size from T.
  return array(*this)->readHyperslab(start, count, buffer, stride);
}
template <typename T>
int ClientNArrayAdt<T>::writeHyperslab(unsigned int* start, unsigned int* count, void* buffer,
                                       unsigned int* stride) {
  return array(*this)->writeHyperslab(start, count, buffer, stride);
}

// Hands its own value to the protected base constructor, so the base does not also make a default
// one. The other derived wrappers do the same.
template <typename T>
ClientOneDArrayAdt<T>::ClientOneDArrayAdt() : ClientNArrayAdt<T>(new OneDArrayAdt<T>) {}
template <typename T>
unsigned int ClientOneDArrayAdt<T>::dim() const {
  return array(*this)->dimSz(0);
}
template <typename T>
int ClientOneDArrayAdt<T>::getVal(unsigned int i, T& element) {
  // Asks for the n-dimensional class, a looser test than the one setVal makes below. The index has
  // a single entry, which suits an array of rank 1.
  NArrayAdt<T>* a = as<NArrayAdt<T>>(*this);
  if (a == nullptr) return mismatch(__LINE__);
  unsigned int index[1] = {i};
  return traced(a->getVal(index, element), __LINE__);
}
template <typename T>
int ClientOneDArrayAdt<T>::setVal(unsigned int i, T element) {
  // intSetVal takes a plain position and belongs to the one-dimensional class, so that exact kind
  // of array is required here.
  OneDArrayAdt<T>* a = as<OneDArrayAdt<T>>(*this);
  if (a == nullptr) return mismatch(__LINE__);
  LargeStoresAdt stores(2);
  const int rc = a->intSetVal(i, element, stores);
  // Released before the trace line is written, and on failure too. A mismatch returns earlier,
  // before any store set exists.
  stores.deallocStores();
  return traced(rc, __LINE__);
}
template <typename T>
int ClientOneDArrayAdt<T>::readSubArray(unsigned int start, unsigned int count, void* buffer,
                                        unsigned int stride) {
  OneDArrayAdt<T>* a = as<OneDArrayAdt<T>>(*this);
  if (a == nullptr) return mismatch(__LINE__);
  return a->readSubArray(start, count, buffer, stride);
}
template <typename T>
int ClientOneDArrayAdt<T>::writeSubArray(unsigned int start, unsigned int count, void* buffer,
                                         unsigned int stride) {
  OneDArrayAdt<T>* a = as<OneDArrayAdt<T>>(*this);
  if (a == nullptr) return mismatch(__LINE__);
  return a->writeSubArray(start, count, buffer, stride);
}

template <typename T>
ClientRasterArrAdt<T>::ClientRasterArrAdt() : ClientNArrayAdt<T>(new RasterArrAdt<T>) {}
template <typename T>
int ClientRasterArrAdt<T>::clClip(const ClientBaseAdt* box, ClientBaseArrayAdt& result) {
  RasterArrAdt<T>* r = as<RasterArrAdt<T>>(*this);
  // The output may be an array of any element type, so it is checked against the common array base
  // and not against T.
  baseArrayAdt* out = dynamic_cast<baseArrayAdt*>(result.adtPtr());
  if (r == nullptr || out == nullptr || box == nullptr) return mismatch(__LINE__);
  return r->clClip(box->adtPtr(), *out);
}
template <typename T>
int ClientRasterArrAdt<T>::average(ClientRealAdt& result) {
  // This overload hides the base class's average(double&) for callers using a raster wrapper; the
  // mean goes into the value the argument holds.
  if (result.adtPtr() == nullptr) return mismatch(__LINE__);
  return array(*this)->average(*result.adtPtr());
}
template <typename T>
int ClientRasterArrAdt<T>::lower_res(const ClientBaseAdt* factor, ClientBaseArrayAdt& result) {
  if (factor == nullptr || result.adtPtr() == nullptr) return mismatch(__LINE__);
  LargeStoresAdt stores(2);
  stores.setResultCachePolicy(0, true);
  // The order matters to the callee: the factor comes first and the store set last, with 2 as the
  // count. The set lives on this stack frame, so it is released after the call has finished with
  // it.
  baseAdt* args[2] = {factor->adtPtr(), &stores};
  const int rc = array(*this)->lower_res(args, 2, *result.adtPtr());
  stores.deallocStores();
  return rc;
}
template <typename T>
int ClientRasterArrAdt<T>::getDispChunk(unsigned int chunk, TarvRectangle& box,
                                        unsigned short& width, unsigned short& height, void*& data,
                                        unsigned int& length) {
  RasterArrAdt<T>* r = as<RasterArrAdt<T>>(*this);
  // On a mismatch none of the output arguments is touched, so callers must test the return code
  // before using data or length.
  if (r == nullptr) return mismatch(__LINE__);
  return r->getDispChunk(chunk, box, width, height, data, length);
}
template <typename T>
unsigned int ClientRasterArrAdt<T>::x_cells() const {
  // Rows come first: a raster of 3 rows and 5 columns has dimSz(0) = 3 and dimSz(1) = 5, so x is
  // dimension 1 and y is dimension 0.
  return array(*this)->dimSz(1);
}
template <typename T>
unsigned int ClientRasterArrAdt<T>::y_cells() const {
  return array(*this)->dimSz(0);
}
template <typename T>
unsigned int ClientRasterArrAdt<T>::xCellLen() const {
  const RasterArrAdt<T>* r = as<RasterArrAdt<T>>(*this);
  // The unsigned result has no room for an error code, so a value of another class gives 0 and no
  // error is saved.
  return r != nullptr ? r->xCellLen() : 0;
}
template <typename T>
unsigned int ClientRasterArrAdt<T>::yCellLen() const {
  const RasterArrAdt<T>* r = as<RasterArrAdt<T>>(*this);
  return r != nullptr ? r->yCellLen() : 0;
}

// The member bodies are in this source file, so other sources can link just the element types
// listed here. A new one needs a line here and a matching extern declaration in the header.
template class ClientNArrayAdt<char>;
template class ClientNArrayAdt<int>;
template class ClientNArrayAdt<unsigned short>;
template class ClientNArrayAdt<unsigned char>;
template class ClientOneDArrayAdt<char>;
template class ClientOneDArrayAdt<int>;
template class ClientRasterArrAdt<unsigned char>;
template class ClientRasterArrAdt<unsigned short>;

// Each constructor below passes one new value up the chain of protected constructors, so the
// wrapper starts with exactly the value class it is named for.
ClientRaster24bAdt::ClientRaster24bAdt() : ClientRasterArrAdt<unsigned char>(new Raster24bAdt) {}
ClientBlobAdt::ClientBlobAdt() : ClientOneDArrayAdt<char>(new BlobAdt) {}
ClientDicom3Adt::ClientDicom3Adt() : ClientBlobAdt(new Dicom3Adt) {}
ClientVideo1Adt::ClientVideo1Adt() : ClientBlobAdt(new Video1Adt) {}
ClientVideo2Adt::ClientVideo2Adt() : ClientBlobAdt(new Video2Adt) {}
ClientClobAdt::ClientClobAdt() : ClientOneDArrayAdt<char>(new ClobAdt) {}
ClientTextAdt::ClientTextAdt() : ClientOneDArrayAdt<char>(new TextAdt) {}
ClientAudioAdt::ClientAudioAdt() : ClientOneDArrayAdt<char>(new AudioAdt) {}
ClientVideoAdt::ClientVideoAdt() : ClientOneDArrayAdt<char>(new VideoAdt) {}

const char* ClientBlobAdt::getDescVal(int i) const {
  const BlobAdt* b = as<BlobAdt>(*this);
  // The index is tested before the value is asked for its description, and either failure ends the
  // process instead of returning a null the caller might print.
  if (i < 0 || i > 2 || b == nullptr) {
    // A caller passes 0, 1 or 2 only, to a wrapper of a BLOB value.
    std::fprintf(stderr, "KEL checking failed in \"%s\" %d\n", __FILE_NAME__, __LINE__);
    std::abort();
  }
  return b->getDescVal(i);
}

namespace {

// The text value and the wrapped values of a text query; false when one is
// missing or of another type.
template <typename R>
bool textArgs(const ClientBaseAdt& text, ClientStringAdt& word, ClientBaseAdt& result, TextAdt*& t,
              StringAdt*& w, R*& r) {
  // All three pointers are assigned before the test, so they are never left uninitialised, but
  // some may be null when the result is false.
  t = as<TextAdt>(text);
  w = as<StringAdt>(word);
  r = as<R>(result);
  return t != nullptr && w != nullptr && r != nullptr;
}

}  // namespace

int ClientTextAdt::contains_query(ClientStringAdt& query, ClientBoolAdt& result) {
  TextAdt* t;
  StringAdt* q;
  BoolAdt* r;
  // R is deduced from r, so the result wrapper must hold a BoolAdt here; contains_nr passes an
  // Int4Adt pointer and so requires an integer.
  if (!textArgs(*this, query, result, t, q, r)) return mismatch(__LINE__);
  return t->contains_query(*q, *r);
}

int ClientTextAdt::contains_word(ClientStringAdt& word, ClientBoolAdt& result) {
  TextAdt* t;
  StringAdt* w;
  BoolAdt* r;
  if (!textArgs(*this, word, result, t, w, r)) return mismatch(__LINE__);
  return t->contains_word(*w, *r);
}

int ClientTextAdt::contains_nr(ClientStringAdt& word, ClientInt4Adt& count) {
  TextAdt* t;
  StringAdt* w;
  Int4Adt* r;
  if (!textArgs(*this, word, count, t, w, r)) return mismatch(__LINE__);
  return t->contains_nr(*w, *r);
}

unsigned ClientVideoAdt::get_data_size() const {
  const VideoAdt* v = as<VideoAdt>(*this);
  // Zero stands both for an empty size and for a wrapper whose value is not a video; the return
  // value does not tell them apart.
  return v != nullptr ? v->get_data_size() : 0;
}

unsigned ClientVideoAdt::get_stat_size() const {
  const VideoAdt* v = as<VideoAdt>(*this);
  return v != nullptr ? v->get_stat_size() : 0;
}

void ClientVideoAdt::get_sizes(unsigned long& data, unsigned long& stat) const {
  // Each getter checks the held value itself, so both outputs are set, to 0 and 0, when it is not
  // a video.
  data = get_data_size();
  stat = get_stat_size();
}

int ClientVideoAdt::mpg_read(int offset, int length, char* buffer) {
  VideoAdt* v = as<VideoAdt>(*this);
  // The return value is a byte count, so a value of another class is reported as -1, like a failed
  // read, and not through mismatch.
  return v != nullptr ? v->mpg_read(offset, length, buffer) : -1;
}

int ClientVideoAdt::stat_read(frame_entry_t*& frames, int& count) {
  VideoAdt* v = as<VideoAdt>(*this);
  // Unlike mpg_read, this returns an error code, so a mismatch is saved and returned, with frames
  // and count left as they were.
  if (v == nullptr) return mismatch(__LINE__);
  return v->stat_read(frames, count);
}
