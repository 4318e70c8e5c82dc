// Shared base for the fake peers (filled in with the servers).
namespace orvant::fakes {}
