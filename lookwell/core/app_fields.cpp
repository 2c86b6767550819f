// The application fields' reset at start-up.
#include "lookwell/core/app_fields.h"

namespace quenbar::lookwell {

// Puts the thirteen auto-start and edition switches back to 0 and empties the nine program paths.
// It leaves the mode, OS code, installed bits, settings-open flag and start-confirmation settings
// as they are.
void AppFields::ResetSwitchesAndPaths() {
  m_bSkelvinArrival = 0;
  m_nAutoRunPH5 = m_nAutoRunPH5100 = m_nAutoRunPH6100 = m_nAutoRunPlayer = m_nAutoRunGL44 = 0;
  m_nAutoRunPH35 = m_nAutoRunPH440 = m_nAutoRunAlbum = 0;
  m_bDuoNewModels = m_nAutoRunSingleEdition = m_nDuoDictation = m_nDuoTranscription = 0;
  for (std::string* path :
       {&m_strPathPendrelC, &m_strPathPendrelA, &m_strPathPendrelD, &m_strPathPendrelB, &m_strPathDuoDictation,
        &m_strPathDuoTranscription, &m_strPathPlayer, &m_strPathPlayerKq70, &m_strPathAlbum})
    path->clear();
}

} // namespace quenbar::lookwell
