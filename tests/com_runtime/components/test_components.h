#pragma once
// The in-process test components: identifiers, ProgIDs and their
// registration in the registry stand-in (the file QUORVEL_REGISTRY names).
//
//   Quorvel.Test.Shape    a shape: properties Name, Visible, Width (an alias
//                         of double declared as a variable), Color (enum);
//                         methods with by-value, by-reference, array, record,
//                         object, currency, date and variant arguments
//   Quorvel.Test.Bag      a collection: Count, Item, and items "alpha",
//                         "beta", "gamma", 2.5 and a Shape
//   Quorvel.Test.Numbers  a collection of the numbers 1 to 300 without Count
//   Quorvel.Test.Clock    a Shape class that is only ever running (the
//                         component's QcomTestPublish registers one)
#include <string>

#include "com_runtime/activation.h"

namespace quorvel::test_components {

inline com::GUID Guid(const char* text) {
  com::GUID g;
  com::CLSIDFromString(text, &g);
  return g;
}

inline const char* const kLibraryId = "{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0001}";
inline const char* const kShapeClass = "{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0010}";
inline const char* const kShapeInterface = "{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0011}";
inline const char* const kBagClass = "{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0020}";
inline const char* const kBagInterface = "{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0021}";
inline const char* const kNumbersClass = "{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0030}";
inline const char* const kNumbersInterface = "{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0031}";
inline const char* const kClockClass = "{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0040}";
inline const char* const kColorEnum = "{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0050}";
inline const char* const kPointRecord = "{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0060}";
inline const char* const kMetersAlias = "{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0070}";
inline const char* const kSizeEnum = "{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0080}";
// Registered with a class key but no server file.
inline const char* const kGhostClass = "{6A3F0C10-5E2B-4D71-8F0A-11C0FFEE0090}";

// Member ids of the shape interface.
enum ShapeMember : int {
  kName = 1,
  kVisible,
  kWidth,
  kColor,
  kArea,
  kScale,
  kSplit,
  kMeasure,
  kRange,
  kDescribe,
  kCorner,
  kChild,
  kFail,
  kNotImplemented,
  kGrid,
  kOptional,
  kOneByte,
  kSecret,
  kMix,
  kToday,
  kPrice,
  kHandle,
  kSame,
  kEcho,
  kPicture,
  kSize,
  kHandles,
};

// Writes the registration of the component library at path; false with the
// reason in error.
inline bool RegisterTestComponents(const std::string& path, std::string* error = nullptr) {
  using com::ClassRegistration;
  const ClassRegistration classes[] = {
      {Guid(kShapeClass), "Quorvel.Test.Shape.1", "Quorvel.Test.Shape", "Test Shape", path, "Both", "1.0",
       kLibraryId},
      {Guid(kBagClass), "Quorvel.Test.Bag", "", "Test Bag", path, "Apartment", "", kLibraryId},
      {Guid(kNumbersClass), "Quorvel.Test.Numbers", "", "Test Numbers", path, "", "", ""},
      {Guid(kClockClass), "Quorvel.Test.Clock", "", "Test Clock", path, "Free", "", kLibraryId},
  };
  for (const ClassRegistration& registration : classes) {
    if (!com::RegisterInprocClass(registration, error)) return false;
  }
  if (!com::RegisterTypeLibrary(Guid(kLibraryId), 1, 0, "Quorvel Test Components", path, error)) return false;
  // A class key without a server: known to the registry, not creatable.
  return com::RegisterInprocClass({Guid(kGhostClass), "Quorvel.Test.Ghost", "", "Ghost", "/nonexistent/libghost.so",
                                   "", "", ""},
                                  error);
}

}  // namespace quorvel::test_components
