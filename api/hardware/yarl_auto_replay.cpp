/*
 * Keeps a list of closures, one for each registered value, and Update runs them in order. The With
 * functions differ in the value type: each hands its getter, its setter and a matching pair of log
 * writer and replay reader to Register, which stores one direction and drops the other. Write
 * statuses are discarded and a failed read skips the setter, so a status failure of one value does
 * not keep the later ones from running.
 */
#include "hardware/yarl_auto_replay.h"

#include <atomic>
#include <utility>

#include "hardware/replay_query.h"
#include "hardware/signal_logger.h"
#include "hardware/yarl_replay.h"
#include "platform/time_source.h"

namespace kyvo::vireon6 {

namespace detail {

namespace {
// While this is null, utils::IsReplay gives the answer.
std::atomic<ReplayQueryFn> g_replayQuery{nullptr};
}  // namespace

bool IsReplayBuild() {
  const ReplayQueryFn query = g_replayQuery.load(std::memory_order_acquire);
  return query != nullptr ? query() : utils::IsReplay();
}

// Affects only values registered afterwards, because a stored action does not ask again which way
// it goes.
void SetReplayQuery(ReplayQueryFn query) noexcept { g_replayQuery.store(query, std::memory_order_release); }

}  // namespace detail

namespace {

using Actions = std::deque<std::function<void()>>;

// Appends the action of one value: in the replay build a read handed to the setter, else the
// getter's value written to the log (the record stamped with the time of the run). An entry
// without the function its way needs is not registered: running it could only throw.
template <typename G, typename V, typename Write, typename Read>
void Register(Actions& actions, std::string name, std::function<G()> getter,
              std::function<void(SignalMeasurement<V>)> setter, Write write, Read read) {
  if (detail::IsReplayBuild()) {
    if (!setter) return;
    // The closure owns the name and the functions, since it runs long after the registering call
    // has returned.
    actions.emplace_back([name = std::move(name), setter = std::move(setter), read = std::move(read)] {
      YarlReplay::UnitlessSignalData<V> data = read(std::string_view(name));
      // On any other status the setter is not called, so the program's variable keeps the value it
      // had before this Update.
      if (data.status != vireon::StatusCode::OK) return;
      setter(std::move(data));
    });
    return;
  }
  if (!getter) return;
  actions.emplace_back([name = std::move(name), getter = std::move(getter), write = std::move(write)] {
    // The getter runs anew on each Update. If it returns a span or string_view, the storage behind
    // it must outlive the getter's return and last until the write is done, so it must not be a
    // local of the getter.
    static_cast<void>(write(std::string_view(name), getter()));
  });
}

// Fixes the latency at 0.0, which stamps the record with the present time. T is deduced from the
// write function's second parameter.
template <typename T>
auto Writer(vireon::StatusCode (*write)(std::string_view, T, double)) {
  return [write](std::string_view name, T value) { return write(name, value, 0.0); };
}

// Does the same for writes that take units, and passes none: a getter that returns 5 for
// WithInteger ends in WriteInteger_Impl(name, 5, {}, 0.0).
template <typename T>
auto WriterWithUnits(vireon::StatusCode (*write)(std::string_view, T, std::string_view, double)) {
  return [write](std::string_view name, T value) { return write(name, value, {}, 0.0); };
}

template <typename V>
auto Reader(YarlReplay::UnitlessSignalData<V> (*read)(std::string_view)) {
  return [read](std::string_view name) { return read(name); };
}

// Copies the characters only; no terminating zero is added to the schema.
YarlAutoReplay::Bytes SchemaBytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

YarlAutoReplay& YarlAutoReplay::WithSchemaValue(std::string name, std::string schemaName, YarlSchemaType type,
                                                std::span<const uint8_t> schema,
                                                Getter<std::span<const uint8_t>> getter, Setter<Bytes> setter) {
  const bool replay = detail::IsReplayBuild();
  // A schema is needed only for writing, so a replay or an entry without a getter leaves the
  // logger alone. This step must stay ahead of the lambda below, which moves schemaName away.
  if (!replay && getter && !SignalLogger::HasSchema(schemaName, type)) {
    // The status is dropped: the value is registered even when the logger refuses the schema.
    static_cast<void>(SignalLogger::AddSchema(schemaName, type, schema));
  }
  // The lambda keeps the schema's name and kind because each write passes them again. The schema
  // bytes are not captured, so the caller's span is used here only during registration.
  auto write = [schemaName = std::move(schemaName), type](std::string_view signal, std::span<const uint8_t> value) {
    return SignalLogger::WriteSchemaValue_Impl(signal, schemaName, type, value, 0.0);
  };
  // The replayed value is looked up by signal name and schema kind; the schema's name takes no
  // part in the read.
  auto read = [type](std::string_view signal) { return YarlReplay::GetSchemaValueImpl(signal, type); };
  Register(actions_, std::move(name), std::move(getter), std::move(setter), std::move(write), read);
  return *this;
}

YarlAutoReplay& YarlAutoReplay::WithSchemaValue(std::string name, std::string schemaName, YarlSchemaType type,
                                                std::string_view schema, Getter<std::span<const uint8_t>> getter,
                                                Setter<Bytes> setter) {
  // This copy has to live until the call below returns, because the span passed on only views it.
  const Bytes bytes = SchemaBytes(schema);
  return WithSchemaValue(std::move(name), std::move(schemaName), type, std::span<const uint8_t>(bytes),
                         std::move(getter), std::move(setter));
}

YarlAutoReplay& YarlAutoReplay::WithRaw(std::string name, Getter<std::span<const uint8_t>> getter,
                                        Setter<Bytes> setter) {
  // The live value is borrowed as a span, while the setter receives a vector of its own that it
  // may keep or move from.
  Register(actions_, std::move(name), std::move(getter), std::move(setter), Writer(&SignalLogger::WriteRaw_Impl),
           Reader(&YarlReplay::GetRawImpl));
  return *this;
}

YarlAutoReplay& YarlAutoReplay::WithBoolean(std::string name, Getter<bool> getter, Setter<bool> setter) {
  Register(actions_, std::move(name), std::move(getter), std::move(setter), Writer(&SignalLogger::WriteBoolean_Impl),
           Reader(&YarlReplay::GetBooleanImpl));
  return *this;
}

YarlAutoReplay& YarlAutoReplay::WithInteger(std::string name, Getter<int64_t> getter, Setter<int64_t> setter) {
  Register(actions_, std::move(name), std::move(getter), std::move(setter),
           WriterWithUnits(&SignalLogger::WriteInteger_Impl), Reader(&YarlReplay::GetIntegerImpl));
  return *this;
}

YarlAutoReplay& YarlAutoReplay::WithFloat(std::string name, Getter<float> getter, Setter<float> setter) {
  Register(actions_, std::move(name), std::move(getter), std::move(setter),
           WriterWithUnits(&SignalLogger::WriteFloat_Impl), Reader(&YarlReplay::GetFloatImpl));
  return *this;
}

YarlAutoReplay& YarlAutoReplay::WithDouble(std::string name, Getter<double> getter, Setter<double> setter) {
  Register(actions_, std::move(name), std::move(getter), std::move(setter),
           WriterWithUnits(&SignalLogger::WriteDouble_Impl), Reader(&YarlReplay::GetDoubleImpl));
  return *this;
}

// The getter's type and the setter's type differ on purpose: a view is enough for writing, but a
// replayed text arrives as an owning string.
YarlAutoReplay& YarlAutoReplay::WithString(std::string name, Getter<std::string_view> getter,
                                           Setter<std::string> setter) {
  Register(actions_, std::move(name), std::move(getter), std::move(setter), Writer(&SignalLogger::WriteString_Impl),
           Reader(&YarlReplay::GetStringImpl));
  return *this;
}

YarlAutoReplay& YarlAutoReplay::WithBooleanArray(std::string name, Getter<std::span<const bool>> getter,
                                                 Setter<Bytes> setter) {
  // A bool is one byte holding 0 or 1: the elements go to the log as they lie in memory.
  static_assert(sizeof(bool) == 1);
  auto write = [](std::string_view signal, std::span<const bool> values) {
    // Three elements true, false, true become the bytes 1, 0, 1 without a copy. The span must
    // cover real bool objects, which a std::vector<bool> cannot supply, as it packs its elements.
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(values.data()), values.size());
    return SignalLogger::WriteBooleanArray_Impl(signal, bytes, 0.0);
  };
  Register(actions_, std::move(name), std::move(getter), std::move(setter), write,
           Reader(&YarlReplay::GetBooleanArrayImpl));
  return *this;
}

YarlAutoReplay& YarlAutoReplay::WithBooleanArray(std::string name, Getter<std::span<const uint8_t>> getter,
                                                 Setter<Bytes> setter) {
  // The bytes already have the form the log takes, so no conversion lambda is needed. Replay hands
  // back the same Bytes type as the bool overload.
  Register(actions_, std::move(name), std::move(getter), std::move(setter),
           Writer(&SignalLogger::WriteBooleanArray_Impl), Reader(&YarlReplay::GetBooleanArrayImpl));
  return *this;
}

YarlAutoReplay& YarlAutoReplay::WithIntegerArray(std::string name, Getter<std::span<const int64_t>> getter,
                                                 Setter<std::vector<int64_t>> setter) {
  Register(actions_, std::move(name), std::move(getter), std::move(setter),
           WriterWithUnits(&SignalLogger::WriteIntegerArray_Impl), Reader(&YarlReplay::GetIntegerArrayImpl));
  return *this;
}

YarlAutoReplay& YarlAutoReplay::WithFloatArray(std::string name, Getter<std::span<const float>> getter,
                                               Setter<std::vector<float>> setter) {
  Register(actions_, std::move(name), std::move(getter), std::move(setter),
           WriterWithUnits(&SignalLogger::WriteFloatArray_Impl), Reader(&YarlReplay::GetFloatArrayImpl));
  return *this;
}

YarlAutoReplay& YarlAutoReplay::WithDoubleArray(std::string name, Getter<std::span<const double>> getter,
                                                Setter<std::vector<double>> setter) {
  // An array of 2,097,152 doubles takes 16,777,216 bytes and is refused by the logger's size
  // limit. Update drops that status, so the value is missing from the log without a sign here.
  Register(actions_, std::move(name), std::move(getter), std::move(setter),
           WriterWithUnits(&SignalLogger::WriteDoubleArray_Impl), Reader(&YarlReplay::GetDoubleArrayImpl));
  return *this;
}

YarlAutoReplay& YarlAutoReplay::WithStringArray(std::string name, Getter<std::span<const std::string_view>> getter,
                                                Setter<std::vector<std::string>> setter) {
  using Write = vireon::StatusCode (*)(std::string_view, std::span<const std::string_view>, double);
  // WriteStringArray_Impl is overloaded, so the cast has to pick one before Writer can deduce its
  // T.
  Register(actions_, std::move(name), std::move(getter), std::move(setter),
           Writer(static_cast<Write>(&SignalLogger::WriteStringArray_Impl)), Reader(&YarlReplay::GetStringArrayImpl));
  return *this;
}

YarlAutoReplay& YarlAutoReplay::WithStringArray(std::string name, Getter<std::span<const std::string>> getter,
                                                Setter<std::vector<std::string>> setter) {
  using Write = vireon::StatusCode (*)(std::string_view, std::span<const std::string>, double);
  // Picks the overload for std::string elements, so a program that holds strings need not build an
  // array of views. Both overloads replay through the same reader.
  Register(actions_, std::move(name), std::move(getter), std::move(setter),
           Writer(static_cast<Write>(&SignalLogger::WriteStringArray_Impl)), Reader(&YarlReplay::GetStringArrayImpl));
  return *this;
}

void YarlAutoReplay::Update() {
  // A getter or setter must not register further values from here: adding to the deque invalidates
  // the iterators of this loop. An exception from one action leaves Update at once, and the later
  // values are neither recorded nor replayed in that pass.
  for (const std::function<void()>& action : actions_) action();
}

}  // namespace kyvo::vireon6
