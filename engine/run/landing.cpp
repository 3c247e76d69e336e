/*
 * Holds a landing back until the ones numbered before it have landed: if 1 lands before 0, the
 * first call returns nothing and the second returns 0, then 1.
 */
#include "engine/run/landing.h"

#include <utility>

std::vector<std::shared_ptr<Landing>> LandingOrder::landed(quint64 number,
                                                           std::shared_ptr<Landing> landing)
{
    m_early.emplace(number, std::move(landing));
    std::vector<std::shared_ptr<Landing>> ready;
    for (auto next = m_early.find(m_told); next != m_early.end(); next = m_early.find(m_told)) {
        ready.push_back(std::move(next->second));
        m_early.erase(next);
        ++m_told;
    }
    return ready;
}

void LandingOrder::clear()
{
    m_numbered = 0;
    m_told = 0;
    m_early.clear();
}
