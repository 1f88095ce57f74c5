/*
 * Fills the processor's routing table, pairing each client message's descriptor with the call
 * server of the login, hall or game module. Routes hold plain pointers to those servers.
 */
#include "gate/router.h"

#include "common.pb.h"

namespace gate {

void InstallRoutes(platform::Processor& processor, platform::CallServer& login, platform::CallServer& hall,
                   platform::CallServer& game) {
  processor.SetRoute(ResLogin::descriptor(), &login);

  processor.SetRoute(ResGameInfo::descriptor(), &hall);
  processor.SetRoute(ResJoinRoom::descriptor(), &hall);
  processor.SetRoute(EnterHall::descriptor(), &hall);
  processor.SetRoute(LeaveHall::descriptor(), &hall);
  processor.SetRoute(PlayList::descriptor(), &hall);
  processor.SetRoute(Shop::descriptor(), &hall);
  processor.SetRoute(ReqLeaveRoom::descriptor(), &hall);
  // Optional message: main adds such types, depending on the tables file, before it calls this
  // function, so the check sees the final set.
  if (processor.Registered(ResCreateTable::descriptor()))
    processor.SetRoute(ResCreateTable::descriptor(), &hall);

  processor.SetRoute(ResPlayerOptAction::descriptor(), &game);
  processor.SetRoute(ResHeartBeat::descriptor(), &game);
  if (processor.Registered(ResClientSeed::descriptor()))
    processor.SetRoute(ResClientSeed::descriptor(), &game);
}

}  // namespace gate
