// The array-based value wrappers: n-dimensional and one-dimensional arrays,
// rasters, and the large objects that are one-dimensional character arrays
// (BLOB, CLOB, TEXT, audio, video, GIF, DICOM). Each constructor makes and
// owns an empty value of its type; rank, dimSz and dumpToFile reach the
// value actually held, so they follow its own element type. Element access,
// hyperslabs and the per-type operations of these values are not offered
// by the wrappers yet: a program reads such values as text.
#pragma once

#include "client_adt.h"

template <typename T>
class ClientNArrayAdt : public ClientBaseArrayAdt {
 public:
  ClientNArrayAdt();
  unsigned int rank() override;
  unsigned int dimSz(unsigned int d) override;
  int dumpToFile(char* name) override;

 protected:
  explicit ClientNArrayAdt(baseAdt* value) : ClientBaseArrayAdt(value) {}
};

template <typename T>
class ClientOneDArrayAdt : public ClientNArrayAdt<T> {
 public:
  ClientOneDArrayAdt();

 protected:
  explicit ClientOneDArrayAdt(baseAdt* value) : ClientNArrayAdt<T>(value) {}
};

template <typename T>
class ClientRasterArrAdt : public ClientNArrayAdt<T> {
 public:
  ClientRasterArrAdt();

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
};

class ClientAudioAdt : public ClientOneDArrayAdt<char> {
 public:
  ClientAudioAdt();
};

class ClientVideoAdt : public ClientOneDArrayAdt<char> {
 public:
  ClientVideoAdt();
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
