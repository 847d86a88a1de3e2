// The array-based value wrappers: n-dimensional and one-dimensional arrays,
// rasters, and the large objects that are one-dimensional character arrays
// (BLOB, CLOB, TEXT, audio, video, GIF, DICOM). Each constructor makes and
// owns an empty value of its type; the virtual operations reach the value
// actually held, so they follow its own element type, while the typed
// element access treats elements as T. Large data is read and written
// through the value's record access (the cursor's, for a fetched value).
#pragma once

#include <cstdint>

#include "client_adt.h"

class ClientBoolAdt;
class ClientInt4Adt;
class ClientRealAdt;
class ClientStringAdt;
class TarvRectangle;
struct frame_entry_t;

template <typename T>
class ClientNArrayAdt : public ClientBaseArrayAdt {
 public:
  ClientNArrayAdt();
  unsigned int rank() override;
  unsigned int dimSz(unsigned int d) override;
  int dumpToFile(char* name) override;

  // index holds rank() coordinates, counted from 0.
  int getVal(unsigned int* index, T& element) const;
  // New chunks, when the write needs some, go to a store set of the call's
  // own, which is released afterwards.
  int setVal(unsigned int* index, T element);
  int average(double& avg) const;
  // One start, count and stride per dimension (null strides: all 1);
  // buffer holds the selected elements row-major.
  int readHyperslab(unsigned int* start, unsigned int* count, void* buffer, unsigned int* stride);
  int writeHyperslab(unsigned int* start, unsigned int* count, void* buffer, unsigned int* stride);

 protected:
  explicit ClientNArrayAdt(baseAdt* value) : ClientBaseArrayAdt(value) {}
};

template <typename T>
class ClientOneDArrayAdt : public ClientNArrayAdt<T> {
 public:
  ClientOneDArrayAdt();

  unsigned int dim() const;
  // A failure adds the wrapper's trace to the value's error.
  int getVal(unsigned int i, T& element);
  int setVal(unsigned int i, T element);
  // count elements from start, every stride-th, to or from buffer.
  int readSubArray(unsigned int start, unsigned int count, void* buffer, unsigned int stride);
  int writeSubArray(unsigned int start, unsigned int count, void* buffer, unsigned int stride);

 protected:
  explicit ClientOneDArrayAdt(baseAdt* value) : ClientNArrayAdt<T>(value) {}
};

template <typename T>
class ClientRasterArrAdt : public ClientNArrayAdt<T> {
 public:
  ClientRasterArrAdt();

  // The raster cut to the rectangle box holds, into result's array.
  virtual int clClip(const ClientBaseAdt* box, ClientBaseArrayAdt& result);
  // The mean cell value.
  int average(ClientRealAdt& result);
  // The raster at a resolution lower by factor, into result's array.
  int lower_res(const ClientBaseAdt* factor, ClientBaseArrayAdt& result);
  // The cells of display chunk chunk (the chunk's own bytes) and the part
  // of the bounding box they cover.
  int getDispChunk(unsigned int chunk, TarvRectangle& box, unsigned short& width,
                   unsigned short& height, void*& data, unsigned int& length);
  unsigned int x_cells() const;
  unsigned int y_cells() const;
  unsigned int xCellLen() const;
  unsigned int yCellLen() const;

 protected:
  explicit ClientRasterArrAdt(baseAdt* value) : ClientNArrayAdt<T>(value) {}
};

class ClientRaster24bAdt : public ClientRasterArrAdt<unsigned char> {
 public:
  ClientRaster24bAdt();
};

class ClientBlobAdt : public ClientOneDArrayAdt<char> {
 public:
  ClientBlobAdt();
  // The characters of description i (0, 1 or 2) of the value, not a copy;
  // any other i stops the program.
  const char* getDescVal(int i) const;

 protected:
  explicit ClientBlobAdt(baseAdt* value) : ClientOneDArrayAdt<char>(value) {}
};

class ClientDicom3Adt : public ClientBlobAdt {
 public:
  ClientDicom3Adt();
};

class ClientVideo1Adt : public ClientBlobAdt {
 public:
  ClientVideo1Adt();
};

class ClientVideo2Adt : public ClientBlobAdt {
 public:
  ClientVideo2Adt();
};

class ClientClobAdt : public ClientOneDArrayAdt<char> {
 public:
  ClientClobAdt();
};

class ClientTextAdt : public ClientOneDArrayAdt<char> {
 public:
  ClientTextAdt();
  // Results land in the values the argument wrappers hold.
  int contains_query(ClientStringAdt& query, ClientBoolAdt& result);
  int contains_word(ClientStringAdt& word, ClientBoolAdt& result);
  int contains_nr(ClientStringAdt& word, ClientInt4Adt& count);
};

class ClientAudioAdt : public ClientOneDArrayAdt<char> {
 public:
  ClientAudioAdt();
};

class ClientVideoAdt : public ClientOneDArrayAdt<char> {
 public:
  ClientVideoAdt();
  unsigned get_data_size() const;
  unsigned get_stat_size() const;
  void get_sizes(unsigned long& data, unsigned long& stat) const;
  // The bytes copied: 0 at or past the end, -1 when the read fails.
  int mpg_read(int offset, int length, char* buffer);
  int stat_read(frame_entry_t*& frames, int& count);
};

// Keeps the one-dimensional character array of its base until it is
// pointed at a GIF value; made only by the factory.
class ClientGifAdt : public ClientOneDArrayAdt<char> {
 public:
  ClientGifAdt() = default;
};

extern template class ClientNArrayAdt<char>;
extern template class ClientNArrayAdt<int>;
extern template class ClientNArrayAdt<unsigned short>;
extern template class ClientNArrayAdt<unsigned char>;
extern template class ClientOneDArrayAdt<char>;
extern template class ClientOneDArrayAdt<int>;
extern template class ClientRasterArrAdt<unsigned char>;
extern template class ClientRasterArrAdt<unsigned short>;
