#pragma once
// What a file-exchange device keeps from its last base or journal read: the
// product document walked by ReadTovar and the journal's totals served by
// ReadUchet.

#include "core/currency.h"
#include "drivers/files/xmldoc.h"
#include "exchange/drivers.h"

#include <unordered_map>

namespace kvelto::files {

// Child element names of one product element.
struct ProductTags {
    const char *code;
    const char *name;
    const char *section;
    const char *sectionFallback; // read when `section` is absent; may be null
    const char *price;
};

struct LoadedFiles {
    XmlDocument goods;
    XmlNode *cursor = nullptr;            // product element read last
    bool journalLoaded = false;
    std::unordered_map<int64_t, Currency> totals; // product number -> quantity

    // Product number 1 takes the first element, any other the next one; past
    // the last the record stays as the device object reset it. The code "0"
    // is no code; a section that is not an integer is 1, a price that is not
    // a number 0; a missing child leaves its field. Error 26 without a
    // document.
    bool readTovar(DriverContext &ctx, const ProductTags &tags);
    // The product's total; error 26 without a journal.
    bool readUchet(DriverContext &ctx) const;
};

} // namespace kvelto::files
