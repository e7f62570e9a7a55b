#include "telephony/cti/cti_logging.h"

Q_LOGGING_CATEGORY(lcCti, "tessaline.cti", QtInfoMsg)
