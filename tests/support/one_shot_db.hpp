#pragma once

#include <string>

#include "store/state_db.hpp"

namespace awtest {

// The state database at a path, for one store call: `aw::listJobs(OneShotDb(path))`
// opens the file, runs the operation and closes it again, as a separate command would.
class OneShotDb {
public:
  explicit OneShotDb(std::string path) : m_db(std::move(path)) {}
  operator aw::StateDb&() && { return m_db; }  // NOLINT(google-explicit-constructor)

private:
  aw::StateDb m_db;
};

}  // namespace awtest
