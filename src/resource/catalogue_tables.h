// The compiled-in catalogue tables. Their contents are generated at build time
// from src/resource/data/*.tsv; code outside src/resource reaches them through
// string_catalogue.h and error_catalogue.h.
#pragma once

#include "resource/error_catalogue.h"
#include "resource/string_catalogue.h"

namespace quorvel {

// Writable only for the ordinals, which NumberStringResources assigns.
extern StringResource g_StringResources[];
extern const int g_StringResourceCount;

extern const TypedStringResource g_TypedStringResources[];
extern const int g_TypedStringResourceCount;

// In ascending order of the code's magnitude.
extern const ErrorCatalogueEntry g_ErrorCatalogue[];
extern const int g_ErrorCatalogueCount;

}  // namespace quorvel
