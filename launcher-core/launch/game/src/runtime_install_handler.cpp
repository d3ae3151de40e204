#include "core/game/runtime_install_handler.hpp"

namespace halvenrod::core {
namespace {

CauseLink io_link(const platform::Error& error, bool wraps_next) {
  if (error.code != 0) return CauseLink::io(std::string(io_kind_name(error.code)), error.code, wraps_next);
  return CauseLink::io("InvalidData", std::nullopt, wraps_next);
}

CauseChain mappings_chain(const MojmapsStepError& failure) {
  if (!failure.cause) return {io_link(failure.error, false)};
  CauseChain chain{io_link(failure.error, true)};
  if (const auto* own = std::get_if<MojmapsError>(&*failure.cause)) {
    chain.push_back(own->kind == MojmapsError::Kind::Integrity ? CauseLink::mappings_integrity_failure()
                                                                : CauseLink::mappings_http(own->host, own->status));
  } else {
    const http::Error& web = std::get<http::Error>(*failure.cause);
    std::optional<std::uint16_t> status;
    if (web.response_status > 0 && web.response_status <= 0xFFFF) status = static_cast<std::uint16_t>(web.response_status);
    chain.push_back(CauseLink::http(std::nullopt, status));
  }
  return chain;
}

}  // namespace

RuntimeInstallHandler::RuntimeInstallHandler(std::filesystem::path runtime_folder, EventSink& events,
                                             MojmapsOptions mojmaps)
    : runtime_folder_(std::move(runtime_folder)), events_(&events), mojmaps_(std::move(mojmaps)) {}

void RuntimeInstallHandler::on_event(const tessellark::InstallEvent& event) {
  if (const auto* progress = std::get_if<tessellark::event::DownloadProgress>(&event)) {
    emit_installation_progress(*events_, {"runtime", std::string(kDownloadingComponentsMessage), progress->count,
                                          progress->total_count});
  } else if (std::holds_alternative<tessellark::event::LoaderProcessorRunning>(event)) {
    emit_installation_progress(*events_, {"runtime", std::string(kInstallingNeoForgeMessage), 0, 0});
  }
}

std::expected<bool, platform::Error> RuntimeInstallHandler::on_processor(const std::vector<std::string>& arguments) {
  auto done = download_mojmaps(arguments, runtime_folder_, mojmaps_);
  if (done) return *done;
  platform::Error error = done.error().error;
  mappings_failure_ = std::move(done.error());
  return std::unexpected(std::move(error));
}

RuntimeFailure runtime_failure_of(const tessellark::LoaderError& error, const RuntimeInstallHandler& handler) {
  using Kind = tessellark::LoaderError::Kind;
  switch (error.kind) {
    case Kind::Moj: {
      if (!error.moj || error.moj->kind != tessellark::MojError::Kind::Base) return OtherInstallFailure{};
      const tessellark::BaseInstallError& base = error.moj->base;
      if (base.is(tessellark::BaseInstallError::Kind::ContextError) && handler.mappings_failure()) {
        return OperationFailure{base.context, mappings_chain(*handler.mappings_failure())};
      }
      return runtime_failure_of(base);
    }
    case Kind::ProcessorFailed: {
      const auto& status = error.output.status;
      // A processor killed by a signal reads as the shell would report it.
      const std::int32_t code = status.code ? *status.code : 128 + status.signal;
      return ProcessorFailure{error.jar ? error.jar->text() : std::string(), error.output.std_out,
                              error.output.std_err, code};
    }
    case Kind::ProcessorOutputMismatch:
      return ProcessorOutputMismatch{};
    default:
      return OtherInstallFailure{};
  }
}

}  // namespace halvenrod::core
