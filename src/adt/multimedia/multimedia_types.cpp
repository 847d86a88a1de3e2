// Installation of the multimedia types' prototypes.
#include "multimedia_types.h"

#include "dicom3_adt.h"
#include "media_adts.h"
#include "raster24_adt.h"
#include "raster_adt.h"
#include "video_adt.h"

// Hands the registry one new prototype per type in a single installPrototypes call and returns its
// result; useMultimediaTypes passes this function to addTypeLibrary instead of calling it.
int installMultimediaTypes(AdtInfo& registry) {
  return registry.installPrototypes({new Raster8bAdt, new Raster16bAdt, new Raster24bAdt,
                                     new VideoAdt, new Dicom3Adt, new UrlAdt, new AudioAdt,
                                     new GifAdt, new Video1Adt, new Video2Adt});
}

void useMultimediaTypes() { addTypeLibrary(installMultimediaTypes); }
