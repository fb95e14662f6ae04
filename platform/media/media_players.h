#pragma once
// The media players of the user's session, reached through MPRIS on the session bus: every bus name
// "org.mpris.MediaPlayer2.*" with its object "/org/mpris/MediaPlayer2" and interface
// "org.mpris.MediaPlayer2.Player".
//
// Nothing here blocks on a player: the questions go out at once and the answers are handled on the
// main loop of the calling thread, so a call handler that pauses the music is never re-entered while
// it waits. A player that does not answer within the time-out is skipped. Nothing here throws; without
// a session bus nothing is paused.
//
//     orvik::media::pausePlayingPlayers([](const QStringList& paused) { ... });

#include <QStringList>
#include <chrono>
#include <functional>

namespace orvik::media {

inline constexpr std::chrono::milliseconds kPlayerTimeout{2000};

// The bus names of the players on the session bus, in the bus's order.
QStringList players();

// Asks each player for its "PlaybackStatus" and sends "Pause" to those "Playing". Returns the number of
// players asked; `done`, when given, runs on the main loop once all of them are settled, with the names
// of the players that acknowledged the pause.
int pausePlayingPlayers(std::function<void(const QStringList& paused)> done = {},
                        std::chrono::milliseconds timeout = kPlayerTimeout);

}  // namespace orvik::media
