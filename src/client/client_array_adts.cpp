// The array-based wrappers and the value each constructor makes.
#include "client_array_adts.h"

#include "base_array_adt.h"
#include "blob_adt.h"
#include "clob_adt.h"
#include "dicom3_adt.h"
#include "media_adts.h"
#include "n_array_adt.h"
#include "one_d_array_adt.h"
#include "raster24_adt.h"
#include "raster_adt.h"
#include "text_adt.h"
#include "video_adt.h"

namespace {

// Every value an array wrapper holds is an array value.
baseArrayAdt* array(const ClientBaseAdt& w) { return static_cast<baseArrayAdt*>(w.adtPtr()); }

}  // namespace

template <typename T>
ClientNArrayAdt<T>::ClientNArrayAdt() : ClientBaseArrayAdt(new NArrayAdt<T>) {}
template <typename T>
unsigned int ClientNArrayAdt<T>::rank() {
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
ClientOneDArrayAdt<T>::ClientOneDArrayAdt() : ClientNArrayAdt<T>(new OneDArrayAdt<T>) {}

template <typename T>
ClientRasterArrAdt<T>::ClientRasterArrAdt() : ClientNArrayAdt<T>(new RasterArrAdt<T>) {}

template class ClientNArrayAdt<char>;
template class ClientNArrayAdt<int>;
template class ClientNArrayAdt<unsigned short>;
template class ClientNArrayAdt<unsigned char>;
template class ClientOneDArrayAdt<char>;
template class ClientOneDArrayAdt<int>;
template class ClientRasterArrAdt<unsigned char>;
template class ClientRasterArrAdt<unsigned short>;

ClientRaster24bAdt::ClientRaster24bAdt() : ClientRasterArrAdt<unsigned char>(new Raster24bAdt) {}
ClientBlobAdt::ClientBlobAdt() : ClientOneDArrayAdt<char>(new BlobAdt) {}
ClientDicom3Adt::ClientDicom3Adt() : ClientBlobAdt(new Dicom3Adt) {}
ClientVideo1Adt::ClientVideo1Adt() : ClientBlobAdt(new Video1Adt) {}
ClientVideo2Adt::ClientVideo2Adt() : ClientBlobAdt(new Video2Adt) {}
ClientClobAdt::ClientClobAdt() : ClientOneDArrayAdt<char>(new ClobAdt) {}
ClientTextAdt::ClientTextAdt() : ClientOneDArrayAdt<char>(new TextAdt) {}
ClientAudioAdt::ClientAudioAdt() : ClientOneDArrayAdt<char>(new AudioAdt) {}
ClientVideoAdt::ClientVideoAdt() : ClientOneDArrayAdt<char>(new VideoAdt) {}
