// Heap copies of device records, as held by the rows of the device list.
// The number of copies alive is kept so that their release can be checked.
#ifndef BRISEL_APP_RECORD_COPIES_H
#define BRISEL_APP_RECORD_COPIES_H

#include <orvo/orvo.h>

DeviceRecord *RecordCopyCreate(const DeviceRecord &record);
void RecordCopyFree(DeviceRecord *copy);
long RecordCopiesAlive();

#endif
