// The 8259A pair of the AT: priorities, masking, edge latching, cascade and EOI.
#include <gtest/gtest.h>

#include <optional>

#include "platform/serial/pic8259.h"

namespace pc {
namespace {

class PicTest : public ::testing::Test {
 protected:
  PicTest()
      : master_(pic::kMasterBase, pic::kMasterVectorBase, pic::kMasterBootMask, 1u << pic::kCascadeIr),
        slave_(pic::kSlaveBase, pic::kSlaveVectorBase, pic::kSlaveBootMask) {
    slave_.SetIntrSink([this](bool level) { master_.SetInput(pic::kCascadeIr, level); });
    master_.SetIntrSink([this](bool level) { intr_ = level; });
    master_.PortWrite(0x21, 0x00);
    slave_.PortWrite(0xA1, 0x00);
  }

  // INTA as the CPU runs it: the master, then the slave for the cascade input.
  std::optional<uint8_t> Inta() {
    auto ack = master_.Ack();
    if (!ack) return std::nullopt;
    if (!ack->cascade) return ack->vector;
    auto slave_ack = slave_.Ack();
    return slave_ack ? slave_ack->vector : slave_.SpuriousVector();
  }
  void Pulse(Pic8259& pic, uint8_t ir) {
    pic.SetInput(ir, true);
    pic.SetInput(ir, false);
  }

  Pic8259 master_;
  Pic8259 slave_;
  bool intr_ = false;
};

TEST(PicBootTest, BiosMasksAndVectors) {
  Pic8259 master(pic::kMasterBase, pic::kMasterVectorBase, pic::kMasterBootMask, 0x04);
  Pic8259 slave(pic::kSlaveBase, pic::kSlaveVectorBase, pic::kSlaveBootMask);
  EXPECT_EQ(master.PortRead(0x21), 0xB8);
  EXPECT_EQ(slave.PortRead(0xA1), 0x9D);
  // Serial IRQs 3 and 4 are masked: a request is latched but INTR stays low.
  master.SetInput(4, true);
  EXPECT_EQ(master.Irr(), 0x10);
  EXPECT_FALSE(master.Intr());
  master.PortWrite(0x21, 0xB8 & ~0x10);
  EXPECT_TRUE(master.Intr());
  ASSERT_TRUE(master.Ack().has_value());
}

TEST_F(PicTest, FixedPriorityAndNesting) {
  Pulse(master_, 5);
  Pulse(master_, 3);
  EXPECT_TRUE(intr_);
  EXPECT_EQ(Inta(), 0x0B);  // IR3 outranks IR5
  EXPECT_FALSE(intr_);      // IR5 waits while IR3 is in service
  EXPECT_EQ(Inta(), std::nullopt);
  Pulse(master_, 1);  // a higher level nests
  EXPECT_TRUE(intr_);
  EXPECT_EQ(Inta(), 0x09);
  EXPECT_EQ(master_.Isr(), 0x0A);
  master_.PortWrite(0x20, pic::kNonSpecificEoi);  // ends IR1, the highest in service
  EXPECT_EQ(master_.Isr(), 0x08);
  EXPECT_FALSE(intr_);
  master_.PortWrite(0x20, pic::kNonSpecificEoi);
  EXPECT_TRUE(intr_);
  EXPECT_EQ(Inta(), 0x0D);
  master_.PortWrite(0x20, pic::kSpecificEoi | 5);
  EXPECT_EQ(master_.Isr(), 0);
  EXPECT_FALSE(intr_);
}

TEST_F(PicTest, EdgeTriggeredLatchesOncePerRisingEdge) {
  master_.SetInput(4, true);
  EXPECT_EQ(Inta(), 0x0C);
  master_.PortWrite(0x20, pic::kNonSpecificEoi);
  EXPECT_FALSE(intr_);  // still high, but no new edge
  master_.SetInput(4, false);
  master_.SetInput(4, true);
  EXPECT_TRUE(intr_);
}

TEST_F(PicTest, MaskHoldsALatchedRequest) {
  master_.PortWrite(0x21, 0x08);
  Pulse(master_, 3);
  EXPECT_FALSE(intr_);
  EXPECT_EQ(master_.Irr(), 0x08);
  master_.PortWrite(0x21, 0x00);
  EXPECT_TRUE(intr_);
  EXPECT_EQ(Inta(), 0x0B);
}

TEST_F(PicTest, Ocw3SelectsIrrOrIsrReads) {
  master_.PortWrite(0x21, 0x10);
  Pulse(master_, 4);
  Pulse(master_, 6);
  EXPECT_EQ(Inta(), 0x0E);
  master_.PortWrite(0x20, pic::kOcw3ReadIrr);
  EXPECT_EQ(master_.PortRead(0x20), 0x10);
  master_.PortWrite(0x20, pic::kOcw3ReadIsr);
  EXPECT_EQ(master_.PortRead(0x20), 0x40);
  EXPECT_EQ(master_.PortRead(0x21), 0x10);
}

TEST_F(PicTest, SlaveRequestsArriveThroughIr2) {
  Pulse(slave_, 2);  // IRQ 10
  Pulse(master_, 4);
  EXPECT_TRUE(intr_);
  EXPECT_EQ(Inta(), 0x72);  // the cascade sits at IR2, above IR4
  EXPECT_EQ(master_.Isr(), 0x04);
  EXPECT_EQ(slave_.Isr(), 0x04);
  Pulse(slave_, 0);  // IRQ 8: higher on the slave, but the master's IR2 is in service
  EXPECT_FALSE(intr_);
  slave_.PortWrite(0xA0, pic::kNonSpecificEoi);
  master_.PortWrite(0x20, pic::kNonSpecificEoi);
  EXPECT_TRUE(intr_);
  EXPECT_EQ(Inta(), 0x70);
  slave_.PortWrite(0xA0, pic::kNonSpecificEoi);
  master_.PortWrite(0x20, pic::kNonSpecificEoi);
  EXPECT_EQ(Inta(), 0x0C);
  master_.PortWrite(0x20, pic::kNonSpecificEoi);
  EXPECT_EQ(master_.Isr() | slave_.Isr(), 0);
  EXPECT_FALSE(intr_);
}

TEST_F(PicTest, MaskedSlaveIrqOrCascadeIsHeld) {
  slave_.PortWrite(0xA1, 0x04);
  Pulse(slave_, 2);
  EXPECT_FALSE(intr_);
  slave_.PortWrite(0xA1, 0x00);
  EXPECT_TRUE(intr_);
  master_.PortWrite(0x21, 0x04);  // the cascade input masked at the master
  EXPECT_FALSE(intr_);
  master_.PortWrite(0x21, 0x00);
  EXPECT_EQ(Inta(), 0x72);
}

TEST_F(PicTest, InitialisationSequenceReprogramsVectors) {
  Pulse(master_, 3);
  master_.PortWrite(0x20, pic::kIcw1 | pic::kIcw1NeedIcw4);  // ICW1: cascade, ICW4 follows
  EXPECT_FALSE(intr_);
  EXPECT_EQ(master_.Irr(), 0);
  master_.PortWrite(0x21, 0x50);  // ICW2
  master_.PortWrite(0x21, 0x04);  // ICW3
  master_.PortWrite(0x21, 0x01);  // ICW4: 8086 mode
  EXPECT_EQ(master_.VectorBase(), 0x50);
  EXPECT_EQ(master_.PortRead(0x21), 0x00);  // ICW1 cleared the mask
  master_.PortWrite(0x21, 0xF7);            // now OCW1
  EXPECT_EQ(master_.PortRead(0x21), 0xF7);
  Pulse(master_, 3);
  EXPECT_EQ(Inta(), 0x53);

  // Single mode without ICW4: ICW2 ends the sequence.
  Pic8259 single(0x20, 0x08, 0xFF);
  single.PortWrite(0x20, pic::kIcw1 | pic::kIcw1Single);
  single.PortWrite(0x21, 0x40);
  single.PortWrite(0x21, 0xFE);
  EXPECT_EQ(single.VectorBase(), 0x40);
  EXPECT_EQ(single.Imr(), 0xFE);
}

TEST_F(PicTest, LevelTriggeredFollowsTheLine) {
  master_.PortWrite(0x20, pic::kIcw1 | pic::kIcw1LevelTriggered | pic::kIcw1NeedIcw4);
  master_.PortWrite(0x21, 0x08);
  master_.PortWrite(0x21, 0x04);
  master_.PortWrite(0x21, 0x01);
  master_.SetInput(5, true);
  EXPECT_TRUE(intr_);
  master_.SetInput(5, false);  // the request goes away with the line
  EXPECT_FALSE(intr_);
  master_.SetInput(5, true);
  EXPECT_EQ(Inta(), 0x0D);
  master_.PortWrite(0x20, pic::kNonSpecificEoi);
  EXPECT_TRUE(intr_);  // still asserted: requested again
}

}  // namespace
}  // namespace pc
