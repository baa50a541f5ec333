#include "ModuleLink.h"

#include <exception>

ModuleFramers::ModuleFramers()
{
    ComDataPacket1.SetSize(9);
    ComDataPacket1.SetMaxBufferSize(10000000);
    PulsePacket.SetSize(3);
    PulsePacket.SetMaxBufferSize(1024);
    RespPacket.SetSize(3);
    RespPacket.SetMaxBufferSize(1024);
    StatusPacket.SetSize(6);
    StatusPacket.SetMaxBufferSize(1024);
    IdentPacket.SetSize(0);
    IdentPacket.SetMaxBufferSize(1024);
}

void ModuleFramers::ConfigureStartStop()
{
    ComDataPacket1.SetStartByte(Packet::Data);
    PulsePacket.SetStartByte(Packet::Pulse);
    RespPacket.SetStartByte(Packet::Resp);
    StatusPacket.SetStartByte(Packet::Status);
    IdentPacket.SetStartByte(Packet::Ident);
    IdentPacket.SetStopByte(Packet::IdentStop);
}

void ModuleFramers::Feed(QByteArrayView chunk)
{
    // A handler that throws must not keep the other framers from their turn;
    // the first failure is passed on once all five have seen the chunk.
    std::exception_ptr failure;
    for (PacketFramer* f : {&ComDataPacket1, &PulsePacket, &RespPacket, &StatusPacket, &IdentPacket}) {
        try {
            f->Feed(chunk);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}
