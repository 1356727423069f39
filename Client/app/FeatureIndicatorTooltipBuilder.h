#pragma once
// The feature-indicator button's tool tip: the call server's indicator features by their display
// names, then, while signed in from a telecommuter location, that location; one entry a line,
// separated by ",\n". Empty when there is nothing to show. Made for each use; main thread only.

#include <string>

class UserAgent;

namespace Client {

class Localizer;
class StateMachine;
class UserDefaults;

class FeatureIndicatorTooltipBuilder {
public:
    // Any of them may be null: what it would give is left out.
    FeatureIndicatorTooltipBuilder(UserAgent* agent, StateMachine* machine, UserDefaults* defaults,
                                   const Localizer* texts)
        : m_pAgent(agent), m_pMachine(machine), m_pDefaults(defaults), m_pTexts(texts)
    {
    }
    std::string buildTooltip() const;
    std::string addFeaturesToTooltip(std::string text) const;
    std::string addTelecommuterEntriesToTooltip(std::string text) const;

private:
    UserAgent* m_pAgent;
    StateMachine* m_pMachine;
    UserDefaults* m_pDefaults;
    const Localizer* m_pTexts;
};

} // namespace Client
