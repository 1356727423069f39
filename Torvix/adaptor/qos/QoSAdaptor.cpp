#include "adaptor/qos/QoSAdaptor.h"

IBaseQoSAdaptor::~IBaseQoSAdaptor() = default;
CLinuxQoSAdaptor::~CLinuxQoSAdaptor() = default;
