/*
 * Default behaviour for the video adaptor, built around one borrowed observer pointer.
 */
#include "adaptor/video/BaseVideoAdaptor.h"

namespace Media {

IBaseVideoAdaptor::~IBaseVideoAdaptor() = default;
int IBaseVideoAdaptor::ModifySession(const Utils::CMediaSession&) { return 1; }
void IBaseVideoAdaptor::RegisterVideoObserver(IVideoEventObserver* observer) { m_pVideoObserver = observer; }
void IBaseVideoAdaptor::UnregisterVideoObserver(IVideoEventObserver* observer)
{
    // A late call from an observer that has since been replaced leaves the current one registered.
    if (m_pVideoObserver == observer)
        m_pVideoObserver = nullptr;
}
bool IBaseVideoAdaptor::IsInAutoAcquireCameraMode(const Utils::CVideoConnection*) { return false; }

} // namespace Media
