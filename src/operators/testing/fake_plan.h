// For the scheduler's tests and benchmarks: FakeOperator, a ProbeOperator
// with a label whose answers to the scheduler's questions the test sets
// (schedulable, two phases, whether it produces a relation, its final
// processing), and FakePlanNode, a plan node that reads one word of the plan
// text and builds one FakeOperator over the inputs it is given. Both write
// into a journal what the scheduler made them do.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "alist.h"
#include "client_desc.h"
#include "plan_token.h"
#include "probe_operators.h"
#include "schedule/virtual_operator.h"

namespace operators_testing {

// What the fakes were asked, in order. Threads are cooperative: plain
// fields do.
struct fake_journal_t {
  std::vector<std::string> finals;   // labels, one per doFinalProcessing
  std::vector<std::string> deleted;  // labels, one per operator deleted
  std::vector<std::string> words;    // what each plan node read of the plan
};

inline fake_journal_t& journal() {
  static fake_journal_t j;
  return j;
}

class FakeOperator : public ProbeOperator {
 public:
  explicit FakeOperator(std::string label, tarv_op_t::OpCode code = tarv_op_t::SELECT,
                        int inputs = 0)
      : ProbeOperator(code, inputs), label(std::move(label)) {
    outputName = this->label.c_str();
  }
  ~FakeOperator() override { journal().deleted.push_back(label); }

  bool isSchedulable() const override { return schedulable; }
  bool needs2phase() override { return twoPhase; }
  bool producedOutput(char_array_t& name) const override {
    return produces && ProbeOperator::producedOutput(name);
  }
  // The probe's message; the statistics entry learns the code and the
  // relation, as a class's pack tells it.
  int pack(Valise& v) override {
    if (stats_entry_t* e = statsEntry()) {
      e->opcode = myOpCode();
      (void)e->setName(outputName);
    }
    return ProbeOperator::pack(v);
  }
  int doFinalProcessing() override {
    journal().finals.push_back(label);
    return finalResult != 0 ? saveError(finalResult, __FILE_NAME__, __LINE__) : 0;
  }

  std::string label;
  bool schedulable = true;
  bool twoPhase = false;
  bool produces = true;
  int finalResult = 0;
};

// A plan node of `inputs` inputs. initialize reads one word of the plan and
// takes the inputs (answering initResult); replaceOperator adds the names
// in tmpNames, then (unless it answers replaceResult) builds a FakeOperator
// labelled with the word over the inputs as its top, and as its prev too
// when prevIsTop.
class FakePlanNode : public VirtualOperator {
 public:
  explicit FakePlanNode(int inputs = 0) : inputs(inputs) {}

  void reset() override {}
  int initialize(std::istream& plan, int inputCount, RealOperator** given) override {
    plan >> word;
    journal().words.push_back(word);
    received.assign(given, given + inputCount);
    return initResult != 0 ? saveError(initResult, __FILE_NAME__, __LINE__) : 0;
  }
  int replaceOperator(RealOperator*& top, RealOperator*& prev,
                      Alist_t<char_array_t>& names) override {
    for (const std::string& n : tmpNames) names.InsertAtEnd(new char_array_t(n.c_str(), nullptr));
    if (replaceResult != 0) return saveError(replaceResult, __FILE_NAME__, __LINE__);
    if (!makesTop) return 0;
    auto* op = new FakeOperator(word, code, inputs);
    (void)op->init(received.size() > 0 ? received[0] : nullptr,
                   received.size() > 1 ? received[1] : nullptr);
    op->produces = produces;
    built = op;
    top = op;
    if (prevIsTop) prev = op;
    return 0;
  }
  int numInputs() override { return inputs; }

  int inputs;
  int initResult = 0;
  int replaceResult = 0;
  bool makesTop = true;
  bool prevIsTop = false;
  bool produces = true;
  tarv_op_t::OpCode code = tarv_op_t::SELECT;
  std::vector<std::string> tmpNames;
  std::string word;
  std::vector<RealOperator*> received;
  FakeOperator* built = nullptr;
};

}  // namespace operators_testing
