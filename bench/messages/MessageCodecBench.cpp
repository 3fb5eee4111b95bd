// Encode plus decode (with every field read) of a Register and of an
// acknowledgement through our codec, and the same through flatc-generated
// code from the test schema: builder, finish, copy into the datagram buffer,
// verify, read. Ours also includes the cast a handler makes to reach the
// message's getters: MessageCast, and for comparison the plain
// std::dynamic_pointer_cast (about 900 instructions through the message
// model's virtual bases). Goal: ours at most 1.2 times flatc's time, and
// under 1 us.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "messages/MessageCast.h"
#include "messages/MessageCodec.h"
#include "messages/concrete/AckMessage.h"
#include "messages/concrete/Register.h"
#include "messages/interfaces/Ack.h"
#include "messages/interfaces/Service.h"
#include "orx_generated.h"

namespace {

using namespace Orx::Message::Messages;
namespace fb = flatbuffers;
namespace T = OrxTest;

// The same 16 bytes serve as the Register's Source and as the acknowledgement's Source and Target,
// so both codecs copy identical vectors.
const std::vector<uint8_t> kSource = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::vector<uint32_t> kCategories = {3, 4, 5, 8, 9};

// Built once, outside the timed loop, so only the encoding, decoding and reading of its fields are
// measured.
std::shared_ptr<Concrete::Service::Register> MakeRegister() {
  auto reg = std::make_shared<Concrete::Service::Register>();
  reg->Source = kSource;
  reg->TransactionId = 12;
  reg->BridgeId = 0x0A000001;
  reg->Categories = kCategories;
  reg->ServiceName = "streaming_server";
  reg->ServiceType = 2;
  reg->MulticastListener = true;
  return reg;
}

// FailureReason is left as the class sets it; both the codec path and the flatc path carry it
// unchanged.
std::shared_ptr<Concrete::Ack::AckMessage> MakeAck() {
  auto ack = std::make_shared<Concrete::Ack::AckMessage>();
  ack->Source = kSource;
  ack->Target = kSource;
  ack->Response = true;
  ack->TransactionId = 12;
  ack->BridgeId = 0x0A000001;
  ack->Success = true;
  return ack;
}

// What a receiver reads of every message: the envelope.
template <class M>
void ReadEnvelope(const M& m) {
  // Each getter's result goes through DoNotOptimize so that the compiler keeps every read. M must
  // offer all five envelope getters, which holds for both the IRegister and the IAckMessage views.
  benchmark::DoNotOptimize(m.GetSource());
  benchmark::DoNotOptimize(m.GetTarget());
  benchmark::DoNotOptimize(m.IsResponse());
  benchmark::DoNotOptimize(m.GetTransactionId());
  benchmark::DoNotOptimize(m.GetBridgeId());
}

// How a handler reaches the message's own getters.
enum class Cast { Message, Dynamic };

// C is a template argument at every call site, so each benchmark instantiation takes one fixed
// branch. std::dynamic_pointer_cast gives an empty pointer when the dynamic type does not match.
template <class To>
std::shared_ptr<To> HandlerCast(Cast cast, std::shared_ptr<IOrxMessage> message) {
  return cast == Cast::Message ? MessageCast<To>(std::move(message)) : std::dynamic_pointer_cast<To>(message);
}

template <Cast C>
void BM_Register_Ours(benchmark::State& state) {
  const auto reg = MakeRegister();
  for (auto _ : state) {
    // Every iteration pays for a fresh encode, a decode and the cast, the same work a handler does
    // per received datagram.
    const SharedBuffer bytes = MessageCodec::Encode(*reg);
    const auto view = HandlerCast<Interfaces::Service::IRegister>(C, MessageCodec::Decode(bytes));
    ReadEnvelope(*view);
    benchmark::DoNotOptimize(view->GetCategories());
    benchmark::DoNotOptimize(view->GetServiceName());
    benchmark::DoNotOptimize(view->GetServiceType());
    benchmark::DoNotOptimize(view->IsMulticastListener());
  }
}

// FromGetters: flatc-generated code fed through the message's interface, as
// our encoder is (the getters return copies); otherwise straight from the
// members, the lower bound.
template <bool FromGetters>
void BM_Register_Flatc(benchmark::State& state) {
  const auto reg = MakeRegister();
  const Interfaces::Service::IRegister& in = *reg;
  for (auto _ : state) {
    // A new builder with 512 initial bytes in each iteration, so its allocation is timed like the
    // rest.
    fb::FlatBufferBuilder b(512);
    // Both branches produce an offset of the same vector type, so the ternary compiles. The getter
    // branch adds the copy that the interface returns.
    auto source = FromGetters ? b.CreateVector(in.GetSource()) : b.CreateVector(reg->Source);
    auto categories = FromGetters ? b.CreateVector(in.GetCategories()) : b.CreateVector(reg->Categories);
    auto name = FromGetters ? b.CreateString(in.GetServiceName()) : b.CreateString(reg->ServiceName);
    // FlatBuffers builds bottom-up: the vectors and the string must exist before the Register
    // table that refers to them, the Register before the Service union wrapper, and that wrapper
    // before the root.
    auto m = T::CreateRegister(b, categories, name, reg->ServiceType, reg->MulticastListener);
    auto category = T::CreateService(b, T::ServiceUnion_Register, m.Union());
    // A target offset of 0 leaves the field absent, which is why the target read below checks for
    // null and falls back to an empty vector.
    auto root = T::CreateOrxMessage(b, source, 0, reg->Response, ORX_REGISTER, reg->TransactionId, reg->BridgeId,
                                    T::CategoryUnion_Service, category.Union(), false);
    T::FinishOrxMessageBuffer(b, root);
    // The copy into the shared datagram buffer is timed, matching what Encode hands back.
    const SharedBuffer bytes = CopyToSharedBuffer(b.GetBufferPointer(), b.GetSize());

    // Verifier limits: nesting depth 64, at most 1000000 tables, no alignment check.
    fb::Verifier verifier(GetBufferData(bytes), GetBufferSize(bytes), 64, 1000000, false);
    if (!T::VerifyOrxMessageBuffer(verifier)) state.SkipWithError("verify");
    const T::OrxMessage* message = T::GetOrxMessage(GetBufferData(bytes));
    const T::Register* r = message->category_as_Service()->message_as_Register();
    // Each vector and string is copied out into an owning value, as the codec's getters return
    // copies, so both sides do comparable reading work.
    benchmark::DoNotOptimize(std::vector<uint8_t>(message->source()->begin(), message->source()->end()));
    benchmark::DoNotOptimize(message->target() ? std::vector<uint8_t>(message->target()->begin(), message->target()->end())
                                               : std::vector<uint8_t>());
    benchmark::DoNotOptimize(message->is_response());
    benchmark::DoNotOptimize(message->transaction_id());
    benchmark::DoNotOptimize(message->bridge_id());
    benchmark::DoNotOptimize(std::vector<uint32_t>(r->categories()->begin(), r->categories()->end()));
    benchmark::DoNotOptimize(r->service_name()->str());
    benchmark::DoNotOptimize(r->service_type());
    benchmark::DoNotOptimize(r->multicast_listener());
  }
}

// Same measurement as the Register benchmark, for the smaller acknowledgement with no vectors of
// its own beyond the envelope.
template <Cast C>
void BM_Ack_Ours(benchmark::State& state) {
  const auto ack = MakeAck();
  for (auto _ : state) {
    const SharedBuffer bytes = MessageCodec::Encode(*ack);
    const auto view = HandlerCast<Interfaces::Ack::IAckMessage>(C, MessageCodec::Decode(bytes));
    ReadEnvelope(*view);
    benchmark::DoNotOptimize(view->IsSuccess());
    benchmark::DoNotOptimize(view->GetFailureReason());
  }
}

// FromGetters has the same meaning as in the Register flatc benchmark. Here only Source and Target
// can go through the interface.
template <bool FromGetters>
void BM_Ack_Flatc(benchmark::State& state) {
  const auto ack = MakeAck();
  const IOrxMessage& in = *ack;
  for (auto _ : state) {
    fb::FlatBufferBuilder b(512);
    auto source = FromGetters ? b.CreateVector(in.GetSource()) : b.CreateVector(ack->Source);
    auto target = FromGetters ? b.CreateVector(in.GetTarget()) : b.CreateVector(ack->Target);
    // Only Source and Target pass through the FromGetters choice; the scalar fields come straight
    // from the members in both variants.
    auto m = T::CreateAckMessage(b, ack->Success, ack->FailureReason);
    auto category = T::CreateAcknowledgements(b, T::AckUnion_AckMessage, m.Union());
    auto root = T::CreateOrxMessage(b, source, target, ack->Response, ORX_ACKMESSAGE, ack->TransactionId,
                                    ack->BridgeId, T::CategoryUnion_Acknowledgements, category.Union(), false);
    T::FinishOrxMessageBuffer(b, root);
    const SharedBuffer bytes = CopyToSharedBuffer(b.GetBufferPointer(), b.GetSize());

    fb::Verifier verifier(GetBufferData(bytes), GetBufferSize(bytes), 64, 1000000, false);
    if (!T::VerifyOrxMessageBuffer(verifier)) state.SkipWithError("verify");
    const T::OrxMessage* message = T::GetOrxMessage(GetBufferData(bytes));
    const T::AckMessage* a = message->category_as_Acknowledgements()->message_as_AckMessage();
    benchmark::DoNotOptimize(std::vector<uint8_t>(message->source()->begin(), message->source()->end()));
    // No null check here, unlike the Register path: the target vector is always created for the
    // acknowledgement.
    benchmark::DoNotOptimize(std::vector<uint8_t>(message->target()->begin(), message->target()->end()));
    benchmark::DoNotOptimize(message->is_response());
    benchmark::DoNotOptimize(message->transaction_id());
    benchmark::DoNotOptimize(message->bridge_id());
    benchmark::DoNotOptimize(a->success());
    benchmark::DoNotOptimize(a->failure_reason());
  }
}

// Name() gives each template instantiation a plain, fixed benchmark name in the output.
BENCHMARK_TEMPLATE(BM_Register_Ours, Cast::Message)->Name("BM_Register_Ours");
BENCHMARK_TEMPLATE(BM_Register_Ours, Cast::Dynamic)->Name("BM_Register_Ours_DynamicPointerCast");
BENCHMARK_TEMPLATE(BM_Register_Flatc, true)->Name("BM_Register_Flatc_FromGetters");
BENCHMARK_TEMPLATE(BM_Register_Flatc, false)->Name("BM_Register_Flatc_FromMembers");
BENCHMARK_TEMPLATE(BM_Ack_Ours, Cast::Message)->Name("BM_Ack_Ours");
BENCHMARK_TEMPLATE(BM_Ack_Ours, Cast::Dynamic)->Name("BM_Ack_Ours_DynamicPointerCast");
BENCHMARK_TEMPLATE(BM_Ack_Flatc, true)->Name("BM_Ack_Flatc_FromGetters");
BENCHMARK_TEMPLATE(BM_Ack_Flatc, false)->Name("BM_Ack_Flatc_FromMembers");

}  // namespace

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
