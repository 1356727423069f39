// Every header class of the header table.
#pragma once

#include "com/kelvane/sip/headers/AddressHeaders.h"
#include "com/kelvane/sip/headers/AuthHeaders.h"
#include "com/kelvane/sip/headers/ContactHeaders.h"
#include "com/kelvane/sip/headers/ContentHeaders.h"
#include "com/kelvane/sip/headers/DialogHeaders.h"
#include "com/kelvane/sip/headers/EventHeaders.h"
#include "com/kelvane/sip/headers/Header.h"
#include "com/kelvane/sip/headers/InfoHeaders.h"
#include "com/kelvane/sip/headers/SequenceHeaders.h"
#include "com/kelvane/sip/headers/TextHeaders.h"
#include "com/kelvane/sip/headers/TimeHeaders.h"
#include "com/kelvane/sip/headers/TokenHeaders.h"
#include "com/kelvane/sip/headers/ViaHeader.h"
