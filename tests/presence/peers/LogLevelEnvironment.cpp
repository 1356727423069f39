// The logger at the level ORSAVEL_TEST_LOG_LEVEL names, when set.
#include "../../support/LogLevelFromEnvironment.h"
