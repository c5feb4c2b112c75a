// Golden JSON of the bench answers and replies.

#include "golden.hpp"

#include "zizo/api/desk/bench/bench_answer.hpp"
#include "zizo/api/desk/bench/bench_reply.hpp"

namespace zizo::api::desk {
namespace {

using golden::written;

// The optional members set here (age and record number) are the ones left out in finished_visit,
// and the reverse, so the two visits together show each optional both as a value and absent. The
// test inside follows the same pattern: no completion time, but a panel name.
bench::BenchVisit waiting_visit() {
  return {42,
          "C-00042",
          "Adaeze",
          std::nullopt,
          "Okafor",
          "34y",
          std::nullopt,
          "MRN-000017",
          "2025-01-31T07:59:00.000Z",
          {{"pt-1", "fbc", "Full blood count", queue::BenchDepartment::Lab, queue::TestStatus::InProgress, std::nullopt,
            "Antenatal panel"}}};
}

// Counterpart of waiting_visit: middle name, sex and completion time are present, while age,
// record number and panel name are not.
bench::BenchVisit finished_visit() {
  return {41,
          "C-00041",
          "Chidi",
          "Emeka",
          "Obi",
          std::nullopt,
          "Male",
          std::nullopt,
          "2025-01-31T07:00:00.000Z",
          {{"pt-0", "usg-pelvis", "Pelvic scan", queue::BenchDepartment::Radiology, queue::TestStatus::Completed,
            "2025-01-31T08:05:09.120Z", std::nullopt}}};
}

// The findings hold a double quote and a line break, so the golden text also fixes how both are
// escaped.
const bench::CustomTemplate kTemplate{"tpl-1", "usg_pelvis", "Pelvic scan", "Uterus is \"bulky\".\nNo mass.",
                                      "Normal study"};

// The two panels differ in length, two entries against one, so writing them in the wrong order
// would change the golden text.
bench::Setup full_bench_setup() {
  return {"org-1", {"Ngozi Eze"}, {{{"Rocephin", "R"}, {"Augmentin", "AUG"}}, {{"Levofloxacin", "LBC"}}}, {kTemplate}};
}

// Both panels and the template list hold nothing, which fixes how empty containers are written.
bench::Setup empty_bench_setup() { return {"org-2", {""}, {}, {}}; }

// A group with two leaves beside a leaf: every node carries "children".
bench::TestDetail detail_with_tree() {
  // The rows are flat and name the leaves of the tree. The first row has a flag and the second has
  // none. The two optionals left out before the rows are filled in the answer_test_no_parameters
  // case.
  return {"pt-1",
          "widal",
          "Widal test",
          "Clotted blood",
          std::nullopt,
          std::nullopt,
          {{"S. typhi O", "1:80", "", "< 1:80", "H"}, {"S. typhi H", "1:40", "", "< 1:80", std::nullopt}},
          {{"Widal", "", "", {{"S. typhi O", "", "< 1:80", {}}, {"S. typhi H", "", "< 1:80", {}}}},
           {"Comment", "", "", {}}}};
}

// Values are wrapped in BenchAnswer or BenchReply before writing, so the golden text shows them as
// the whole variant and not as the bare alternative; param_def_leaf is the exception, a ParamDef
// written on its own.
const golden::Table kBench{
    "bench",
    {
        {"answer_queue",
         written(bench::BenchAnswer{bench::bench_answer::Queue{{waiting_visit()}, {finished_visit()}}})},
        {"answer_queue_empty", written(bench::BenchAnswer{bench::bench_answer::Queue{}})},
        {"answer_setup", written(bench::BenchAnswer{bench::bench_answer::Setup{full_bench_setup()}})},
        {"answer_setup_empty", written(bench::BenchAnswer{bench::bench_answer::Setup{empty_bench_setup()}})},
        {"answer_test", written(bench::BenchAnswer{bench::bench_answer::Test{detail_with_tree()}})},
        {"answer_test_no_parameters",
         written(bench::BenchAnswer{bench::bench_answer::Test{
             {"pt-2", "usg-pelvis", "Pelvic scan", std::nullopt, "Draft", "Antenatal panel", {}, {}}}})},
        {"param_def_leaf", written(bench::ParamDef{"Hb", "g/dL", "11.5-16.5", {}})},
        {"reply_done", written(bench::BenchReply{bench::bench_reply::Done{}})},
        {"reply_panel",
         written(bench::BenchReply{bench::bench_reply::Panel{{{"Rocephin", "R"}, {"Ciprofloxacin", "CPX"}}}})},
        {"reply_panel_empty", written(bench::BenchReply{bench::bench_reply::Panel{}})},
        {"reply_template", written(bench::BenchReply{bench::bench_reply::Template{kTemplate}})},
    }};

}  // namespace
}  // namespace zizo::api::desk
