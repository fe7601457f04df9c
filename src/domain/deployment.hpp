#pragma once

#include <string>
#include <string_view>

namespace aw {

// What the store keeps of how far a job's certificate got after lego: the
// leaf (its SHA-256) the post hook last succeeded for, and the leaf the
// job's endpoints were last proved to serve.
struct JobDeployment {
  std::string deployed;  // empty: nothing known; kDeploymentUnfinished: the hook failed for the current leaf
  std::string served;    // empty: nothing known; kDeploymentUnfinished: the endpoints served another

  bool operator==(const JobDeployment&) const = default;
};

// What a step records when it did not finish for the certificate of its run;
// no leaf's hash is this.
inline constexpr std::string_view kDeploymentUnfinished = "-";

// Whether a step whose record is `recorded` must still be done for the leaf
// `current`: only a record of another leaf (or of an unfinished step) asks
// for it. Nothing recorded (a job from before the records, or one that has
// never run the step) takes the current leaf as done, as it always was.
[[nodiscard]] constexpr bool deploymentUnfinished(std::string_view recorded, std::string_view current) {
  return !recorded.empty() && !current.empty() && recorded != current;
}

}  // namespace aw
