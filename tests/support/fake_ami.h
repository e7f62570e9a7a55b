#pragma once

#include "ami_decoder.h"
#include "support/scripted_peer.h"

#include <QMutex>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <map>
#include <set>
#include <vector>

// A scripted stand-in for Asterisk's Manager Interface, on its own thread: the control under
// test blocks its thread in the bounded waits of open and login, so the peer must answer from
// elsewhere. It sends the banner, answers Login (refusing a wrong secret and closing, as
// Asterisk does), Originate, Hangup and Logoff, records every action, and sends the events and
// raw bytes a test gives it.
class FakeAmi : public ScriptedPeer
{
public:
    static constexpr const char *kSecret = "fake-secret";

    ~FakeAmi() override { stop(); }

    // Every action received, in order.
    std::vector<AmiDecoder::Message> Actions()
    {
        QMutexLocker lock(&mutex_);
        return actions_;
    }

    // "Login", "Originate Local/10@test", "Hangup <channel>", "Logoff", ... in order.
    QStringList Summary()
    {
        QStringList out;
        for (const AmiDecoder::Message &action : Actions()) {
            QString line = Value(action, "Action");
            if (line == "Originate" || line == "Hangup")
                line += ' ' + Value(action, "Channel");
            else if (line == "Getvar" || line == "Setvar")
                line += ' ' + Value(action, "Channel") + ' ' + Value(action, "Variable");
            out << line;
        }
        return out;
    }

    // The ChannelId of the n-th Originate (from 0), or empty.
    QString ChannelId(int n)
    {
        for (const AmiDecoder::Message &action : Actions()) {
            if (Value(action, "Action") == "Originate" && n-- == 0)
                return Value(action, "ChannelId");
        }
        return {};
    }

    void Send(const std::vector<AmiDecoder::Header> &headers)
    {
        SendRaw(QByteArray::fromStdString(AmiDecoder::encode(headers).value()));
    }

    void Event(const std::string &event,
               const QString &uniqueid,
               std::vector<AmiDecoder::Header> more = {})
    {
        {
            QMutexLocker lock(&mutex_);
            if (event == "Newchannel")
                channels_.insert(uniqueid.toStdString());
            else if (event == "Hangup")
                channels_.erase(uniqueid.toStdString());
        }
        std::vector<AmiDecoder::Header> headers{
            {"Event", event}, {"Privilege", "call,all"}, {"Uniqueid", uniqueid.toStdString()}};
        headers.insert(headers.end(), more.begin(), more.end());
        Send(headers);
    }

    static QString Value(const AmiDecoder::Message &message, const char *key)
    {
        const std::string *value = message.value(key);
        return value ? QString::fromStdString(*value) : QString();
    }

    // How Hangup is answered: always "Channel Hungup"; always "No such channel"; not at all;
    // or as Asterisk does, by the channels this peer has told of (Newchannel): an unknown one
    // is "No such channel", a known one is hung up, with its Hangup event. MadeTooLate is
    // Asterisk resuming from a stall with our Originate and Hangup both waiting: the Hangup
    // finds no channel, then the Originate makes it, then the refusal goes out.
    enum class HangupReply { Success, NoSuchChannel, None, AsAsterisk, MadeTooLate };

    // How the far end of each originated call behaves once its channel shows
    // (newchannelAfterMs): it rings, then answers, hangs up this long after answering,
    // refuses with a cause text, or takes the whole service down once answered. Set before
    // the dials it is for.
    struct FarEnd
    {
        bool answers = false;
        int hangupAfterMs = -1; // negative: never
        std::string refuse;     // empty: the call is not refused
        bool losesService = false;
    };
    void SetFarEnd(const FarEnd &farEnd)
    {
        QMutexLocker lock(&mutex_);
        farEnd_ = farEnd;
    }

    std::atomic<bool> silent{false}; // answers nothing, not even the banner
    std::atomic<HangupReply> hangupReply{HangupReply::Success};
    // Sends Newchannel for each Originate this long after it, the way Asterisk makes the
    // channel a moment after queueing the call; negative: never.
    std::atomic<int> newchannelAfterMs{-1};

    // What Getvar of a channel's RTP statistics answers; empty: nothing at all, as a stalled
    // Asterisk would.
    void SetRtcpValue(const std::string &value)
    {
        QMutexLocker lock(&mutex_);
        rtcpValue_ = value;
    }
    // What Getvar of any other variable answers: Success with this value; a variable not set
    // here is answered as Asterisk answers a function that read nothing, with an empty value.
    void SetVariable(const std::string &variable, const std::string &value)
    {
        QMutexLocker lock(&mutex_);
        variables_[variable] = value;
    }
    // Setvar is accepted, or refused as Asterisk refuses a function it does not have.
    std::atomic<bool> setvarRefused{false};

private:
    void Accepted() override
    {
        // A client sends no banner; the decoder expects one first.
        decoder_.feed("client\r\n");
        if (!silent)
            socket_->write("Asterisk Call Manager/13.0.0\r\n");
    }

    void Read(const QByteArray &bytes) override
    {
        decoder_.feed(bytes.toStdString());
        AmiDecoder::Message action;
        AmiDecoder::Result result;
        while ((result = decoder_.next(&action)) != AmiDecoder::Result::NeedMore
               && result != AmiDecoder::Result::Error) {
            if (result != AmiDecoder::Result::Message)
                continue;
            {
                QMutexLocker lock(&mutex_);
                actions_.push_back(action);
            }
            if (!silent)
                Answer(action);
        }
    }

    void Answer(const AmiDecoder::Message &action)
    {
        const QString name = Value(action, "Action");
        const std::string id = action.value("ActionID") ? *action.value("ActionID") : "";
        if (name == "Login" && Value(action, "Secret") != kSecret) {
            Reply({{"Response", "Error"}, {"ActionID", id}, {"Message", "Authentication failed"}});
            socket_->disconnectFromHost();
        } else if (name == "Login") {
            Reply({{"Response", "Success"},
                   {"ActionID", id},
                   {"Message", "Authentication accepted"}});
        } else if (name == "Originate") {
            Reply({{"Response", "Success"},
                   {"ActionID", id},
                   {"Message", "Originate successfully queued"}});
            if (newchannelAfterMs >= 0) {
                const std::string uniqueid = Value(action, "ChannelId").toStdString();
                QTimer::singleShot(newchannelAfterMs.load(), this, [this, uniqueid] {
                    {
                        QMutexLocker lock(&mutex_);
                        channels_.insert(uniqueid);
                    }
                    Reply({{"Event", "Newchannel"},
                           {"Channel", "Local/10@test-00000001;1"},
                           {"ChannelState", "0"},
                           {"Uniqueid", uniqueid},
                           {"Linkedid", uniqueid}});
                    PlayFarEnd(uniqueid);
                });
            }
        } else if (name == "Hangup") {
            AnswerHangup(id, Value(action, "Channel").toStdString());
        } else if (name == "Getvar" && Value(action, "Variable") != "CHANNEL(rtcp,all)") {
            std::string value;
            {
                QMutexLocker lock(&mutex_);
                value = variables_[Value(action, "Variable").toStdString()];
            }
            Reply({{"Response", "Success"},
                   {"ActionID", id},
                   {"Variable", Value(action, "Variable").toStdString()},
                   {"Value", value}});
        } else if (name == "Setvar") {
            if (setvarRefused)
                Reply({{"Response", "Error"}, {"ActionID", id}, {"Message", "Variable not set"}});
            else
                Reply({{"Response", "Success"}, {"ActionID", id}, {"Message", "Variable Set"}});
        } else if (name == "Getvar") {
            std::string value;
            {
                QMutexLocker lock(&mutex_);
                value = rtcpValue_;
            }
            if (!value.empty())
                Reply({{"Response", "Success"},
                       {"ActionID", id},
                       {"Variable", Value(action, "Variable").toStdString()},
                       {"Value", value}});
        } else if (name == "Logoff") {
            Reply({{"Response", "Goodbye"},
                   {"ActionID", id},
                   {"Message", "Thanks for all the fish."}});
            socket_->disconnectFromHost();
        } else {
            Reply(
                {{"Response", "Error"}, {"ActionID", id}, {"Message", "Invalid/unknown command"}});
        }
    }

    void AnswerHangup(const std::string &id, const std::string &channel)
    {
        HangupReply reply = hangupReply;
        bool known = false;
        {
            QMutexLocker lock(&mutex_);
            known = channels_.erase(channel) > 0;
        }
        if (reply == HangupReply::MadeTooLate && !known) {
            {
                QMutexLocker lock(&mutex_);
                channels_.insert(channel);
            }
            Reply({{"Event", "Newchannel"},
                   {"Privilege", "call,all"},
                   {"Channel", "Local/10@test-00000001;1"},
                   {"Uniqueid", channel}});
        }
        if (reply == HangupReply::MadeTooLate)
            reply = HangupReply::AsAsterisk;
        if (reply == HangupReply::Success || (reply == HangupReply::AsAsterisk && known))
            Reply({{"Response", "Success"}, {"ActionID", id}, {"Message", "Channel Hungup"}});
        else if (reply != HangupReply::None)
            Reply({{"Response", "Error"}, {"ActionID", id}, {"Message", "No such channel"}});
        if (reply == HangupReply::AsAsterisk && known)
            Reply({{"Event", "Hangup"},
                   {"Privilege", "call,all"},
                   {"Uniqueid", channel},
                   {"Cause", "16"},
                   {"Cause-txt", "Normal Clearing"}});
    }

    // On the peer's thread, once the channel `uniqueid` is made.
    void PlayFarEnd(const std::string &uniqueid)
    {
        FarEnd farEnd;
        {
            QMutexLocker lock(&mutex_);
            farEnd = farEnd_;
        }
        Reply({{"Event", "Newstate"}, {"Uniqueid", uniqueid}, {"ChannelState", "5"}});
        if (!farEnd.refuse.empty()) {
            EndChannel(uniqueid, "21", farEnd.refuse);
            return;
        }
        if (!farEnd.answers)
            return;
        Reply({{"Event", "Newstate"}, {"Uniqueid", uniqueid}, {"ChannelState", "6"}});
        if (farEnd.losesService)
            socket_->close();
        else if (farEnd.hangupAfterMs >= 0)
            QTimer::singleShot(farEnd.hangupAfterMs, this, [this, uniqueid] {
                EndChannel(uniqueid, "16", "Normal Clearing");
            });
    }

    // On the peer's thread: the channel ends, once.
    void EndChannel(const std::string &uniqueid, const std::string &cause, const std::string &text)
    {
        {
            QMutexLocker lock(&mutex_);
            if (channels_.erase(uniqueid) == 0)
                return;
        }
        Reply({{"Event", "Hangup"},
               {"Privilege", "call,all"},
               {"Uniqueid", uniqueid},
               {"Cause", cause},
               {"Cause-txt", text}});
    }

    void Reply(const std::vector<AmiDecoder::Header> &headers)
    {
        if (socket_ && socket_->state() == QAbstractSocket::ConnectedState)
            socket_->write(QByteArray::fromStdString(AmiDecoder::encode(headers).value()));
    }

    AmiDecoder decoder_;
    std::vector<AmiDecoder::Message> actions_;
    std::set<std::string> channels_; // told of by Newchannel, not yet hung up
    std::string rtcpValue_;
    std::map<std::string, std::string> variables_;
    FarEnd farEnd_;
};
