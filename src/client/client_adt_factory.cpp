// ClientAdtInfo::getInstance: the wrapper class of each type id, made with
// its default value; and the registry of every type the wrappers hold.
#include <cstdint>
#include <iostream>

#include "array_types.h"
#include "client_adt.h"
#include "client_array_adts.h"
#include "client_typed_adts.h"
#include "multimedia_types.h"
#include "spatial_types.h"
#include "standard_types.h"
#include "text_types.h"

// Prepares the type registry and turns a type id into a new wrapper object. initTypes names the
// five type libraries and then builds the type system; getInstance switches on the base type alone
// and allocates the matching class. The wrapper comes back through the reference and holds a
// default value until the caller fills it or points it at another one with setAdtPtr. As the
// return code is 0 in every case, a null wrapper is the only sign that none was made.
void ClientAdtInfo::initTypes() {
  useStandardTypes();
  useSpatialTypes();
  useArrayTypes();
  useTextTypes();
  useMultimediaTypes();
  // Comes after the five use calls, so that the types they bring are known when the system is
  // built.
  initTypeSystem();
}

int ClientAdtInfo::getInstance(const BaseAdtInfo::BaseAttrType& type, ClientBaseAdt*& wrapper) {
  // Set first, so that the default case leaves null. A wrapper the pointer held before is not
  // deleted; that stays with the caller.
  wrapper = nullptr;
  // Unsigned, so that every negative id falls to the default as well.
  switch (static_cast<uint32_t>(type.baseType())) {
    case BaseAdtInfo::_Int4Adt:
      // The integer wrappers take their starting value as an argument; the other classes are made
      // without one.
      wrapper = new ClientInt4Adt(0);
      break;
    case BaseAdtInfo::_RealAdt:
      wrapper = new ClientRealAdt;
      break;
    case BaseAdtInfo::_BoolAdt:
      wrapper = new ClientBoolAdt;
      break;
    case BaseAdtInfo::_StringAdt:
      wrapper = new ClientStringAdt;
      break;
    case BaseAdtInfo::_PointAdt:
      wrapper = new ClientPointAdt;
      break;
    case BaseAdtInfo::_RectangleAdt:
      wrapper = new ClientRectangleAdt;
      break;
    case BaseAdtInfo::_ClosedPolygonAdt:
      wrapper = new ClientClosedPolygonAdt;
      break;
    case BaseAdtInfo::_PolyLineAdt:
      wrapper = new ClientPolyLineAdt;
      break;
    case BaseAdtInfo::_CircleAdt:
      wrapper = new ClientCircleAdt;
      break;
    case BaseAdtInfo::_Raster8bAdt:
      // The template argument is the pixel type, unsigned char here and unsigned short for the
      // 16-bit raster; 24-bit pixels have a class of their own.
      wrapper = new ClientRasterArrAdt<unsigned char>;
      break;
    case BaseAdtInfo::_Raster16bAdt:
      wrapper = new ClientRasterArrAdt<unsigned short>;
      break;
    case BaseAdtInfo::_Raster24bAdt:
      wrapper = new ClientRaster24bAdt;
      break;
    // The element types of 13 and 14 are reached through the value once
    // the wrapper points at one; until then all three hold bytes.
    case BaseAdtInfo::_UInt1ArrayAdt:
    case BaseAdtInfo::_UInt2ArrayAdt:
    case BaseAdtInfo::_Int4ArrayAdt:
      // The wrapper's class therefore does not tell the three ids apart; a caller that needs to
      // know has to keep the type.
      wrapper = new ClientNArrayAdt<unsigned char>;
      break;
    case BaseAdtInfo::_Int4OneDArray:
      wrapper = new ClientOneDArrayAdt<int>;
      break;
    case BaseAdtInfo::_CharOneDArray:
      wrapper = new ClientOneDArrayAdt<char>;
      break;
    case BaseAdtInfo::_GifAdt:
      wrapper = new ClientGifAdt;
      break;
    case BaseAdtInfo::_TextAdt:
      wrapper = new ClientTextAdt;
      break;
    case BaseAdtInfo::_VideoAdt:
      wrapper = new ClientVideoAdt;
      break;
    case BaseAdtInfo::_AudioAdt:
      wrapper = new ClientAudioAdt;
      break;
    case BaseAdtInfo::_BlobAdt:
      wrapper = new ClientBlobAdt;
      break;
    case BaseAdtInfo::_Dicom3Adt:
      wrapper = new ClientDicom3Adt;
      break;
    case BaseAdtInfo::_Video1Adt:
      wrapper = new ClientVideo1Adt;
      break;
    case BaseAdtInfo::_Video2Adt:
      wrapper = new ClientVideo2Adt;
      break;
    case BaseAdtInfo::_ClobAdt:
      wrapper = new ClientClobAdt;
      break;
    case BaseAdtInfo::_UrlAdt:
      wrapper = new ClientUrlAdt;
      break;
    case BaseAdtInfo::_OidAdt:
      wrapper = new ClientOidAdt;
      break;
    case BaseAdtInfo::_DateAdt:
      wrapper = new ClientDateAdt;
      break;
    case BaseAdtInfo::_TimeAdt:
      wrapper = new ClientTimeAdt;
      break;
    case BaseAdtInfo::_SCPolygonAdt:
      wrapper = new ClientSwCheesePolyAdt;
      break;
    case BaseAdtInfo::_Int2Adt:
      wrapper = new ClientInt2Adt(0);
      break;
    case BaseAdtInfo::_Int1Adt:
      wrapper = new ClientInt1Adt(0);
      break;
    case BaseAdtInfo::_Int8Adt:
      wrapper = new ClientInt8Adt(0);
      break;
    case BaseAdtInfo::_DecAdt:
      wrapper = new ClientDecAdt;
      break;
    case BaseAdtInfo::_TimestampAdt:
      wrapper = new ClientTimestampAdt;
      break;
    case BaseAdtInfo::_HistAdt:
      wrapper = new ClientHistAdt;
      break;
    case BaseAdtInfo::_CountApproxAdt:
      wrapper = new ClientCountApproxAdt;
      break;
    default:  // FID, LARGESTORES and unknown ids
      // The switch sees an id of -1 as 4294967295, which matches no case, while the cast in the
      // message prints it as -1 again. A new type without a case above ends here too, with wrapper
      // null and the result still 0.
      std::cout << "Did you add an entry to the switch statement in clientBaseAdt for the new adt??"
                << std::endl
                << "Type number is " << static_cast<int>(type.baseType()) << std::endl;
  }
  return 0;
}
