#include "sources/seen_record.h"
